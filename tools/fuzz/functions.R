# Hostile calls of the package's R functions, w_stat(), w_test(), print()
# and plot(), each made from one integer seed, and the check of what came of
# it. A test's call is, in a sixth of the cases, followed by w_map() of the
# same data and arguments (drawn last, so that every seed's call is what it
# was before w_map() came). Every outcome is one of:
#   value  the call returned, and what it returned holds: a finite W for
#          finite data, a p-value in [0, 1] that follows the documented
#          rule of its method, a print or a plot without a fault;
#   refused  a bexil_error whose message names the user's argument or data;
#   fault  anything else: another error, an unexpected warning, a value
#          that breaks a rule (and, seen by the parent, a crash or a hang).
#
# Sourced by tools/fuzz/functions_batch.R.

fn_pick <- function(choices) choices[[sample.int(length(choices), 1)]]

# Numbers of every kind a column may hold; missing and infinite values only
# when `defects` allows them.
fn_column <- function(n, defects = FALSE) {
  kinds <- c("normal", "normal", "normal", "ties", "constant", "scaled",
             "huge", "tiny", "heavy", "integer", "logical")
  if (defects) kinds <- c(kinds, "na", "inf")
  switch(sample(kinds, 1),
    normal = rnorm(n),
    ties = sample(c(0, 1, 2), n, TRUE),
    constant = rep(rnorm(1), n),
    scaled = rnorm(n) * 10^sample(c(-300, -150, -8, 8, 150, 300), 1),
    huge = sample(c(-1, 1), n, TRUE) * .Machine$double.xmax * runif(n, 0.5, 1),
    tiny = sample(c(-1, 1), n, TRUE) * 5e-324 * sample(1:3, n, TRUE),
    heavy = rt(n, df = 1),
    integer = sample(-3:3, n, TRUE),
    logical = sample(c(TRUE, FALSE), n, TRUE),
    na = replace(rnorm(n), sample.int(max(n, 1), 1), NA)[seq_len(n)],
    inf = replace(rnorm(n), sample.int(max(n, 1), 1),
                  sample(c(Inf, -Inf, NaN), 1))[seq_len(n)])
}

# Columns, the second often depending on the first.
fn_matrix <- function(n, p, defects = FALSE) {
  m <- matrix(as.numeric(unlist(lapply(seq_len(p), function(l) {
    fn_column(n, defects)
  }))), n, p)
  if (p > 1 && runif(1) < 0.3) {
    dependent <- m[, 1] + rnorm(n, sd = 0.1)
    if (all(is.finite(dependent))) m[, 2] <- dependent
  }
  m
}

# Data in every form the functions take, mostly usable, and some that they
# must refuse.
fn_data <- function() {
  n <- fn_pick(list(2L, 3L, sample(4:12, 1), sample(13:60, 1), sample(13:60, 1)))
  p <- sample(c(1:4, 2:4), 1)
  kind <- sample(c("matrix", "matrix", "frame", "list", "xy", "defects",
                   "oddities"), 1)
  switch(kind,
    matrix = list(x = fn_matrix(n, p)),
    frame = list(x = as.data.frame(fn_matrix(n, p))),
    list = list(x = lapply(seq_len(sample(1:4, 1)), function(v) {
      fn_pick(list(as.numeric(fn_column(n)), fn_matrix(n, sample(1:3, 1)),
                   as.data.frame(fn_matrix(n, 2)), array(fn_column(n))))
    })),
    xy = list(x = fn_pick(list(as.numeric(fn_column(n)), fn_matrix(n, p))),
              y = fn_pick(list(as.numeric(fn_column(n)), fn_matrix(n, 2),
                               as.data.frame(fn_matrix(n, 1))))),
    defects = {
      n <- fn_pick(list(0L, 1L, n))
      fn_pick(list(
        list(x = fn_matrix(n, sample(0:3, 1), defects = TRUE)),
        list(x = cbind(as.data.frame(fn_matrix(n, 2)), g = fn_pick(list(
          factor(sample(letters[1:3], n, TRUE)), sample(c("u", "v"), n, TRUE),
          as.character(round(rnorm(n), 2)), Sys.Date() + seq_len(n))))),
        list(x = lapply(seq_len(sample(0:3, 1)), function(v) {
          fn_pick(list(fn_column(n + sample(c(0, 1), 1), defects = TRUE),
                       factor(sample(letters[1:3], n, TRUE))))
        })),
        list(x = list(rnorm(n), rnorm(n)), y = rnorm(n)),
        list(x = rnorm(n), y = fn_pick(list(fn_column(max(n - 1, 0)),
                                            "Laplace", "gaussian",
                                            factor(sample(letters[1:2], n, TRUE)))))))
    },
    oddities = list(x = fn_pick(list(
      structure(list(a = rnorm(5), b = rnorm(5)), row.names = 1:7,
                class = "data.frame"),
      table(sample(letters[1:3], 30, TRUE), sample(letters[1:2], 30, TRUE)),
      array(rnorm(24), c(2, 3, 4)),
      rnorm(n),
      NULL,
      list(),
      "trees",
      matrix(letters[seq_len(n * 2) %% 26 + 1], ncol = 2),
      matrix(complex(real = rnorm(2 * n)), ncol = 2),
      new.env(),
      sum))))
}

# Arguments: usable ones, and in about a third of the calls one that is not.
# NULL leaves an argument out.
fn_arguments <- function(method) {
  good <- list(
    kernel = list(NULL, "gaussian", "laplace", "Laplace", "lap", "exponential"),
    bandwidth = list(NULL, NULL, "median", 1, 0.3, c(0.5, 2),
                     10^sample(c(2, 3, 4, 8, 300), 1), 1e-300),
    standardize = list(NULL, TRUE, FALSE),
    threads = list(NULL, 1, 2, 1e6))
  bad <- list(
    kernel = list("cauchy", NA, 1, TRUE, sum, c("laplace", "gaussian")),
    bandwidth = list(-1, 0, NA, Inf, "silverman", c(1, 2, 3)),
    standardize = list(NA, "yes", c(TRUE, FALSE)),
    threads = list(0, NA, "two", 2.5))
  if (method != "w_stat") {
    good$method <- if (method == "gamma") list("gamma", "Gamma") else
      list(NULL, "permutation")
    good$B <- list(19, 1, 2, 99)
    good$cl <- list(NULL)
    good$bandwidth <- c(good$bandwidth, list("multiscale", "multiscale", "aggregated"))
    good$progress <- list(FALSE)
    bad$method <- list("bootstrap", 2, NA)
    bad$B <- list(0, NA, 2.5, "9", 1e9, -3)
    bad$cl <- list(0, Inf, 2^31, "a",
                   structure(list(), class = c("SOCKcluster", "cluster")))
    bad$progress <- list(NA, "no")
  }
  arguments <- lapply(good, fn_pick)
  if (runif(1) < 0.25) {
    name <- sample(names(bad), 1)
    arguments[name] <- list(fn_pick(bad[[name]]))
  }
  Filter(Negate(is.null), arguments)
}

fn_case <- function(seed) {
  set.seed(seed)
  target <- sample(c("w_stat", "permutation", "gamma", "print", "plot"), 1,
                   prob = c(3, 3, 2, 1, 1))
  method <- if (target %in% c("print", "plot")) {
    sample(c("permutation", "gamma"), 1)
  } else target
  data <- fn_data()
  list(seed = seed, target = target, data = data,
       arguments = fn_arguments(method), method = method,
       option = if (runif(1) < 0.05) fn_pick(list(0, "two", 3, NA)),
       digits = fn_pick(list(NULL, 3, 12, 22, "a", NA, Inf, 0)),
       call_seed = sample.int(1e6, 1),
       map = method != "w_stat" && runif(1) < 1 / 6)
}

# What a map must hold: finite W, p-values in [0, 1], their adjustment
# (Westfall and Young's: in [1 / (B + 1), 1] and at least the row's own),
# strengths in [0, 1], and print(), plot() and as.matrix() without a fault.
fn_map_holds <- function(map) {
  if (!inherits(map, "w_map")) return("not a w_map")
  t <- map$table
  if (!all(is.finite(t$W))) return("map W not finite")
  if (!isTRUE(all(t$p.value >= 0 & t$p.value <= 1))) return("map p-value not in [0, 1]")
  if (!isTRUE(all(t$strength >= 0 & t$strength <= 1))) return("map strength not in [0, 1]")
  adjusted <- if (identical(map$adjust, "westfall-young")) {
    isTRUE(all(t$p.adjusted >= t$p.value & t$p.adjusted <= 1 &
                 t$p.adjusted >= 1 / (map$permuted[1] + 1)))
  } else {
    identical(t$p.adjusted, stats::p.adjust(t$p.value, map$adjust))
  }
  if (!adjusted) return("map p-values not adjusted")
  utils::capture.output(print(map))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  graphics::plot(map)
  as.matrix(map, "p.value")
  ""
}

# w_map() of the case's data: list(outcome, detail) as fn_check() gives.
fn_check_map <- function(case) {
  warnings <- character(0)
  set.seed(case$call_seed)
  arguments <- case$arguments
  arguments$cl <- NULL
  result <- tryCatch(withCallingHandlers({
    map <- do.call(Bexil::w_map, c(case$data, arguments))
    broken <- fn_map_holds(map)
    if (nzchar(broken)) stop(broken)
    map
  }, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  unknown <- warnings[!vapply(warnings, function(w) {
    any(vapply(fn_known_warnings, grepl, logical(1), x = w, fixed = TRUE))
  }, logical(1))]
  if (length(unknown) > 0) return(list("fault", paste("w_map warning:", unknown[1])))
  if (inherits(result, "error") && !inherits(result, "bexil_error")) {
    return(list("fault", paste("w_map:", conditionMessage(result))))
  }
  NULL
}

# The words by which a message names what the user gave.
fn_named <- function(case) {
  c(names(case$arguments), "x", "y", "digits", "variables", "column",
    "bandwidth", "option Bexil.threads", "gamma approximation")
}

fn_known_warnings <- c("W is rounding error",
                       "no permutation of the rows moves W beyond its rounding",
                       "which leaves fewer than two variables that vary",
                       "are alone in their category",
                       "whose categories tell every row apart",
                       "distinct orders against one another",
                       "at none of the scales does a permutation of the rows move W",
                       "no adjusted p-value of the map can fall below 0.05")

# Whether a test's p-value follows the rule of its method.
fn_p_value_holds <- function(test) {
  p <- test$p.value
  if (!is.numeric(p) || length(p) != 1 || !is.finite(p) || p < 0 || p > 1) {
    return("p-value not a number in [0, 1]")
  }
  # W, or the multiscale test's Z, whose ties reach sqrt(epsilon) at least.
  w <- test$statistic[[1]]
  if (!is.finite(w)) return("W not finite")
  multiscale <- !is.null(test$scales)
  if (!is.null(test$replicates)) {
    b <- length(test$replicates)
    if (!identical(unname(test$parameter[["B"]]), b)) return("B and replicates disagree")
    if (!all(is.finite(test$replicates))) return("replicates not finite")
    count <- p * (b + 1)
    if (abs(count - round(count)) > 1e-9 || round(count) < 1) {
      return("permutation p-value not (1 + k) / (B + 1)")
    }
    tolerance <- sqrt(.Machine$double.eps) * abs(w)
    if (p < 1 && round(count) - 1 < sum(test$replicates >= w + tolerance)) {
      return("permutation p-value below the share of replicates above W")
    }
    # Ties reach no further than the rounding level of W at the generator's
    # largest number of rows, 60.
    reach <- max(sqrt(.Machine$double.eps) * if (multiscale) max(1, abs(w)) else abs(w),
                 4 * 60^1.5 * .Machine$double.eps)
    if (p < 1 && round(count) - 1 > sum(test$replicates >= w - reach)) {
      return("permutation p-value counts replicates well below W")
    }
  } else if (multiscale) {
    # Bonferroni over the scales: at least the smallest gamma tail.
    if (!identical(names(test$parameter), "scales")) return("no number of scales")
  } else {
    parameter <- test$parameter
    if (!identical(names(parameter), c("mean", "sd", "skewness"))) {
      return("no mean, sd and skewness")
    }
    if (is.na(parameter[["mean"]])) {
      if (p != 1) return("gamma p-value without parameters is not 1")
    } else if (!(all(is.finite(parameter)) && parameter[["mean"]] > 0 &&
                 parameter[["sd"]] > 0)) {
      return("null mean and sd not positive and finite")
    }
  }
  ""
}

fn_value_holds <- function(case, value) {
  if (case$target == "w_stat") {
    if (!is.numeric(value) || length(value) != 1 || !is.finite(value)) {
      return("W not one finite number")
    }
    return("")
  }
  if (case$target %in% c("print", "plot")) return("")
  if (!inherits(value, "w_test")) return("not a w_test")
  fn_p_value_holds(value)
}

# Runs the case and classifies what came of it: list(outcome, detail).
fn_check <- function(case) {
  old <- options(Bexil.threads = case$option, Bexil.progress.delay = 0)
  on.exit(options(old))
  warnings <- character(0)
  set.seed(case$call_seed)
  call_arguments <- c(case$data, case$arguments)
  result <- tryCatch(withCallingHandlers({
    if (case$target == "w_stat") {
      do.call(Bexil::w_stat, call_arguments)
    } else {
      test <- do.call(Bexil::w_test, call_arguments)
      if (case$target == "print") {
        printed <- utils::capture.output(if (is.null(case$digits)) print(test)
                                         else print(test, digits = case$digits))
        if (!any(grepl("p-value", printed))) stop("print showed no p-value")
      } else if (case$target == "plot") {
        grDevices::pdf(NULL)
        on.exit(grDevices::dev.off(), add = TRUE)
        graphics::plot(test)
      }
      test
    }
  }, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  unknown <- warnings[!vapply(warnings, function(w) {
    any(vapply(fn_known_warnings, grepl, logical(1), x = w, fixed = TRUE))
  }, logical(1))]
  if (length(unknown) > 0) return(list("fault", paste("warning:", unknown[1])))
  if (inherits(result, "error")) {
    message <- conditionMessage(result)
    if (!inherits(result, "bexil_error")) {
      return(list("fault", paste("R error:", message)))
    }
    named <- any(vapply(fn_named(case), function(word) {
      grepl(word, message, fixed = TRUE)
    }, logical(1)))
    if (!named) return(list("fault", paste("error naming nothing given:", message)))
    words <- strsplit(gsub("[0-9.e+-]+[0-9]", "#", message), " ")[[1]]
    if (isTRUE(case$map)) {
      map_fault <- fn_check_map(case)
      if (!is.null(map_fault)) return(map_fault)
    }
    return(list("refused", paste(utils::head(words, 5), collapse = " ")))
  }
  broken <- fn_value_holds(case, result)
  if (nzchar(broken)) return(list("fault", broken))
  if (isTRUE(case$map)) {
    map_fault <- fn_check_map(case)
    if (!is.null(map_fault)) return(map_fault)
  }
  list("value", case$target)
}
