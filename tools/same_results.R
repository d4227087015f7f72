# The results of a table of calls of w_stat() and w_test(), saved under one
# build of Bexil and compared, to the bit, under another: a change meant to
# make the calls faster (fewer checks and copies on the R side) must leave
# every value, warning and error as it was.
#
#   R_LIBS=<library of the old build> Rscript tools/same_results.R save old.rds
#   R_LIBS=<library of the new build> Rscript tools/same_results.R compare old.rds
#
# Every call runs after set.seed(), so permutation p-values compare too.
library(Bexil)

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2 || !args[1] %in% c("save", "compare")) {
  stop("usage: Rscript tools/same_results.R save|compare <file.rds>")
}

set.seed(2024)
n <- 60
num <- matrix(stats::rnorm(n * 3), n, 3, dimnames = list(NULL, c("a", "b", "c")))
ints <- matrix(sample(1:5, n * 2, replace = TRUE), n, 2)
frame <- data.frame(x = stats::rnorm(n), f = factor(sample(letters[1:3], n, TRUE)),
                    g = sample(c("u", "v"), n, TRUE), l = stats::runif(n) > 0.5,
                    d = as.Date("2024-01-01") + sample(0:30, n, TRUE),
                    stringsAsFactors = FALSE)
with_na <- num
with_na[c(3, 17), 2] <- NA
heavy <- matrix(stats::rt(n * 2, df = 1), n, 2)
scaled <- cbind(num[, 1] * 1e-200, num[, 2] * 1e200)
constant <- cbind(num[, 1:2], 4)
tied <- matrix(sample(0:1, n * 3, replace = TRUE), n, 3)
K <- exp(-as.matrix(stats::dist(num[, 1]))^2)
small <- matrix(stats::rnorm(300 * 3), 300, 3)

calls <- list(
  quote(w_stat(num)),
  quote(w_stat(num, standardize = FALSE)),
  quote(w_stat(num, bandwidth = 1, standardize = FALSE)),
  quote(w_stat(num, bandwidth = 1)),
  quote(w_stat(num, bandwidth = c(0.5, 1, 2))),
  quote(w_stat(num, kernel = "laplace")),
  quote(w_stat(num, kernel = c("laplace", "gaussian", "laplace"))),
  quote(w_stat(num, kernel = c(b = "laplace"))),
  quote(w_stat(num, kernel = "discrete")),
  quote(w_stat(ints)),
  quote(w_stat(ints, kernel = "discrete")),
  quote(w_stat(num[, 1], num[, 2:3])),
  quote(w_stat(list(num[, 1], num[, 2], num[, 3]))),
  quote(w_stat(list(p = num[, 1:2], q = num[, 3]), kernel = "laplace")),
  quote(w_stat(frame)),
  quote(w_stat(frame, kernel = c(l = "discrete"))),
  quote(w_stat(~ x + f + g, data = frame)),
  quote(w_stat(x ~ f + l, data = frame, subset = x > -1)),
  quote(w_stat(with_na)),
  quote(w_stat(with_na, na.action = na.omit)),
  quote(w_stat(heavy)),
  quote(w_stat(scaled)),
  quote(w_stat(scaled, standardize = FALSE)),
  quote(w_stat(constant)),
  quote(w_stat(tied)),
  quote(w_stat(list(gram(K), num[, 2]))),
  quote(w_stat(num, bandwidth = 1e6)),
  quote(w_stat(small)),
  quote(w_stat(small, threads = 2)),
  quote(w_stat(trees)),
  quote(w_stat(iris)),
  quote(w_stat(airquality, na.action = na.omit)),
  quote(w_stat(num, bandwidth = -1)),
  quote(w_stat(num, kernel = "cosine")),
  quote(w_stat(num[, 1])),
  quote(w_stat(matrix(c(1, Inf, 3, 4), 2))),
  quote(w_test(num, method = "gamma")),
  quote(w_test(num, method = "gamma", kernel = "laplace")),
  quote(w_test(num, method = "gamma", bandwidth = 2)),
  quote(w_test(frame, method = "gamma")),
  quote(w_test(small, method = "gamma")),
  quote(w_test(small, method = "gamma", standardize = FALSE, threads = 1)),
  quote(w_test(constant, method = "gamma")),
  quote(w_test(tied, method = "gamma")),
  quote(w_test(list(gram(K), num[, 2]), method = "gamma")),
  quote(w_test(trees, method = "gamma")),
  quote(w_test(num[1:5, ], method = "gamma")),
  quote(w_test(num, B = 99)),
  quote(w_test(num, B = 99, threads = 1)),
  quote(w_test(num[, 1], num[, 2], B = 50)),
  quote(w_test(frame, B = 99)),
  quote(w_test(~ x + f, data = frame, B = 99)),
  quote(w_test(with_na, na.action = na.omit, B = 99)),
  quote(w_test(heavy, B = 99, kernel = "laplace")),
  quote(w_test(small, B = 199)),
  quote(w_test(constant, B = 30)),
  quote(w_test(num, B = 0)),
  quote(w_test(num, method = "exact")),
  quote(w_stat(list(data.frame(x = num[, 1], f = frame$f), num[, 2:3]))),
  quote(w_stat(list(data.frame(x = num[, 1], f = frame$f), num[, 2:3]),
               kernel = "laplace", bandwidth = c(0.5, 2), standardize = FALSE)),
  quote(w_stat(list(data.frame(x = scaled[, 2], f = frame$f), gram(K), num[, 3]))),
  quote(w_stat(list(data.frame(x = scaled[, 2], f = frame$f), num[, 3]),
               standardize = FALSE)),
  quote(w_stat(list(data.frame(x = num[, 1], f = frame$f), num[, 2]),
               bandwidth = 1e-310, standardize = FALSE)),
  quote(w_stat(list(data.frame(x = rep(c(-1, 1), 30) * 1.5e308, f = frame$f),
                    num[, 2]), standardize = FALSE)),
  quote(w_test(list(data.frame(x = num[, 1], g = frame$g), num[, 2]), method = "gamma")),
  quote(w_test(list(data.frame(x = num[, 1], g = frame$g), num[, 2]), B = 99)),
  quote(w_map(frame[, c("x", "f", "l")])),
  quote(w_map(list(a = data.frame(x = num[, 1], f = frame$f), b = num[, 2],
                   k = gram(K)), method = "permutation", B = 49)),
  quote(w_map(num)),
  quote(w_map(num, method = "permutation", B = 49, threads = 1)),
  quote(w_map(num[, 1:2], num[, 3])),
  quote(w_map(frame[, c("x", "f")], num[, 1], method = "permutation", B = 49)),
  quote(w_map(num, bandwidth = "multiscale")),
  quote(w_map(frame[, c("x", "f", "l")], bandwidth = "multiscale")),
  quote(w_map(num, bandwidth = "multiscale", method = "permutation", B = 29)),
  quote(w_map(num[, 1:2], num[, 3], bandwidth = "multiscale",
              method = "permutation", B = 29, adjust = "holm")),
  quote(w_map(num, bandwidth = 1e4)),
  quote(w_map(num, method = "permutation", B = 1e8)),
  quote(w_map(constant, method = "permutation", B = 29)),
  quote(w_map(constant)),
  quote(w_test(num, bandwidth = "multiscale", B = 49)),
  quote(w_test(num, bandwidth = "multiscale", method = "gamma")),
  quote(w_test(small, bandwidth = "multiscale", method = "gamma")),
  quote(w_test(num[, 1], num[, 2], bandwidth = "multiscale", B = 49,
               kernel = "exponential")),
  quote(w_test(frame[, c("x", "f")], bandwidth = "multiscale", B = 29)),
  quote(w_test(constant, bandwidth = "multiscale", B = 29)),
  quote(w_test(constant, bandwidth = "multiscale", method = "gamma")),
  quote(w_test(num[1:3, ], bandwidth = "multiscale", B = 29)),
  quote(w_test(num, method = "gamma", bandwidth = 1e4)),
  quote(w_test(num, B = 1e9)),
  quote(w_test(small, B = 49, cl = 2)),
  quote(local({
    cl <- parallel::makeCluster(2)
    on.exit(parallel::stopCluster(cl))
    list(w_test(num, B = 49, cl = cl), w_test(num, method = "gamma", cl = cl),
         w_map(num, method = "permutation", B = 29, cl = cl),
         w_test(num, bandwidth = "multiscale", B = 29, cl = cl),
         w_map(num, cl = cl),
         w_map(frame[, c("x", "f", "l")], num[, 1], method = "permutation",
               B = 29, cl = cl),
         w_map(num, bandwidth = "multiscale", method = "permutation", B = 29,
               cl = cl),
         w_test(num, bandwidth = "multiscale", method = "gamma", cl = cl),
         w_test(small, B = 99, cl = cl), w_map(small, cl = cl))
  }))
)

outcome <- function(expr) {
  warnings <- character(0)
  value <- withCallingHandlers(
    tryCatch({
      set.seed(7)
      eval(expr)
    }, error = function(e) structure(list(message = conditionMessage(e),
                                          class = class(e)), class = "failed")),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, warnings = warnings)
}

results <- lapply(calls, outcome)
names(results) <- vapply(calls, function(e) paste(deparse(e), collapse = " "), "")

# Random data of every shape and scale the columns' preparation meets:
# 2 to 400 rows, 1 to 4 columns a variable, values near 1e-300 and 1e300,
# ties, constant columns; the bandwidths and W of each, and the scaled data
# the engine gets, under standardizing or not, the median heuristic or given
# bandwidths.
set.seed(99)
# Prepared variables as every build can be compared on: the columns'
# kernels as list(a name per column, the Gram matrices), the form that
# builds which kept bare names where there was no Gram matrix lacked.
prepare <- function(...) {
  prepared <- get("prepare_variables", asNamespace("Bexil"))(...)
  if (!is.list(prepared$engine_kernel)) {
    prepared$engine_kernel <- list(prepared$engine_kernel, list())
  }
  prepared
}
read <- get("as_variables", asNamespace("Bexil"))
for (case in seq_len(300)) {
  rows <- sample(c(2:6, 20, 57, 300, 400), 1)
  q <- sample(1:4, 1)
  scale <- 10^sample(c(-300, -150, -5, 0, 5, 150, 300), 1)
  x <- matrix(switch(sample(4, 1),
                     stats::rnorm(rows * q),
                     round(stats::rnorm(rows * q), 1),
                     stats::rt(rows * q, df = 2),
                     sample(0:2, rows * q, replace = TRUE)) * scale, rows, q)
  if (q > 1 && case %% 7 == 0) x[, q] <- 3 * scale
  sizes <- if (q > 2 && case %% 2 == 0) list(x[, 1], x[, -1]) else NULL
  for (standardize in c(TRUE, FALSE)) {
    for (bandwidth in list("median", 0.7)) {
      label <- sprintf("random case %d, standardize = %s, bandwidth = %s",
                       case, standardize, bandwidth)
      data <- if (is.null(sizes)) x else sizes
      results[[label]] <- outcome(substitute({
        variables <- read(data, NULL, list(x = "x", y = "", elements = NULL),
                          stats::na.fail, NULL)
        prepared <- prepare(variables, "gaussian", bandwidth, standardize,
                            NULL)
        list(prepared, w_stat(data, bandwidth = bandwidth,
                              standardize = standardize))
      }, list(data = data, bandwidth = bandwidth, standardize = standardize)))
    }
  }
}

# Variables that mix numeric columns with categories, beside a numeric
# variable, a variable of categories and a Gram matrix: the numeric columns
# of the mixed variables are standardized and scaled alone.
set.seed(100)
for (case in seq_len(150)) {
  rows <- sample(c(3:6, 20, 57, 300), 1)
  q <- sample(1:3, 1)
  scale <- 10^sample(c(-300, -150, -5, 0, 5, 150, 300), 1)
  numbers <- matrix(switch(sample(3, 1),
                           stats::rnorm(rows * q),
                           round(stats::rnorm(rows * q), 1),
                           sample(0:2, rows * q, replace = TRUE)) * scale, rows, q)
  if (case %% 5 == 0) numbers[, q] <- 2 * scale
  mixed <- data.frame(numbers, f = factor(sample(letters[1:3], rows, TRUE)))
  other <- stats::rnorm(rows) * 10^sample(c(-100, 0, 100), 1)
  data <- switch(case %% 3 + 1,
                 list(m = mixed, o = other),
                 list(m = mixed, o = other, c = sample(c("u", "v"), rows, TRUE)),
                 list(o = other, m = mixed,
                      k = gram(exp(-as.matrix(stats::dist(stats::rnorm(rows)))^2))))
  kernel <- sample(list("gaussian", "laplace", c(o = "laplace")), 1)[[1]]
  for (standardize in c(TRUE, FALSE)) {
    for (bandwidth in list("median", 0.7)) {
      label <- sprintf("mixed case %d, standardize = %s, bandwidth = %s",
                       case, standardize, bandwidth)
      results[[label]] <- outcome(substitute({
        variables <- read(data, NULL, list(x = "x", y = "", elements = NULL),
                          stats::na.fail, NULL)
        prepared <- prepare(variables, kernel, bandwidth, standardize, NULL)
        list(prepared, w_stat(data, kernel = kernel, bandwidth = bandwidth,
                              standardize = standardize))
      }, list(data = data, kernel = kernel, bandwidth = bandwidth,
              standardize = standardize)))
    }
  }
}

if (args[1] == "save") {
  saveRDS(results, args[2])
  cat(sprintf("saved the results of %d calls in %s\n", length(results), args[2]))
} else {
  old <- readRDS(args[2])
  if (!identical(names(old), names(results))) stop("the two runs made different calls")
  differ <- names(results)[!mapply(identical, old, results)]
  for (call in differ) cat("differs:", call, "\n")
  cat(sprintf("%d of %d calls give the same results, to the bit\n",
              length(results) - length(differ), length(results)))
  if (length(differ) > 0) quit(status = 1)
}
