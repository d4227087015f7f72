# Power and level of the multiscale and aggregated tests against the
# median-bandwidth test and the peers dHSIC (gamma and permutation), energy (distance
# covariance) and Ball (ball covariance), on the same data sets, at the 5% level with B = 199
# replicates; the table of docs/power.md.
#
#   Rscript bench/power.R [sets] [cells] [directory] [fresh]
#
# sets: data sets a cell (300); cells: comma-separated names of cells (all
# by default, as listed below); directory: where each cell's p-values are
# saved (power-<cell>.rds), so that the study runs in pieces; fresh: an
# offset of the data sets' seeds (0 by default), for a new draw of the data
# sets on which to check choices made on the first. With the
# argument "table" in place of sets, reads the saved cells of the directory
# given next and prints the tables of rejection rates with their standard
# errors. With "update" before the other arguments, recomputes Bexil's
# tests (and energy with one-hot factors) in saved cells, on the same data
# sets, keeping the other peers' p-values; a cell not yet saved gets these
# alone.
#
# New kinds go at the end of the list: a cell's seed is its place in it.
#
# Every data set's multiscale replicates are computed on a wide grid, 32 to
# 1/8 times the median-heuristic bandwidths, and kept standardized, so that
# the built statistic, other grids, other shrinkages and the largest
# standardized W are compared on the very same permutations (the columns
# "grid ..."). Each is drawn `draws` times a data set with fresh
# permutations, and a multiscale column's rate is the average over the
# draws: the test's power on these data sets, with less of the noise of one
# draw of the permutations. dHSIC's
# permutation test is skipped above 200 rows, where it costs more than all
# the other tests together.
suppressPackageStartupMessages(library(Bexil))

args <- commandArgs(trailingOnly = TRUE)
B <- 199
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "dependence_kinds.R"))

alternatives <- list(
  sine = list(n = c(100, 250, 500), make = dependence_kinds$sine),
  factor = list(n = c(60, 100), make = dependence_kinds$factor),
  chain = list(n = c(50, 100), make = function(n) {
    x <- rnorm(n)
    y <- tanh(x) + rnorm(n)
    list(x = x, y = y, z = y^2 + rnorm(n))
  }),
  quadratic = list(n = c(50, 100), make = function(n) {
    x <- rnorm(n)
    list(x = x, y = x^2 + rnorm(n))
  }),
  heavy = list(n = c(100, 300), make = function(n) {
    x <- rt(n, 1)
    list(x = x, y = sign(x) * abs(x)^0.5 + rt(n, 1))
  }),
  together = list(n = c(100, 200), make = function(n) {
    x <- rnorm(n)
    y <- rnorm(n)
    list(x = x, y = y, z = sign(x * y) * abs(rnorm(n)) + 0.5 * rnorm(n))
  }),
  columns = list(n = c(100, 200), make = function(n) {
    x <- matrix(rnorm(2 * n), n)
    y <- cbind(x[, 1] * x[, 2] + rnorm(n), rnorm(n))
    list(x = x, y = y)
  }),
  level_normal = list(n = c(50, 200), make = dependence_kinds$level_normal),
  level_t3 = list(n = 100, make = function(n) {
    list(x = rt(n, 3), y = rt(n, 3), z = rexp(n))
  }),
  level_factor = list(n = 100, make = function(n) {
    list(f = factor(sample(3, n, TRUE)), y = rnorm(n))
  }),
  level_columns = list(n = 200, make = function(n) {
    list(x = matrix(rnorm(2 * n), n), y = matrix(rt(2 * n, 3), n))
  }),
  # The factor's data with the factor given as its codes 1, 2, 3, a number
  # whose mean effect rises with it, to every test alike (energy takes them
  # so in the cells above).
  factor_codes = list(n = c(60, 100), make = function(n) {
    f <- sample(3, n, TRUE)
    list(f = f, y = rnorm(n, c(0, 0.4, 0.8)[f]))
  }),
  local = list(n = 100, make = dependence_kinds$local),
  ushape = list(n = 50, make = dependence_kinds$ushape),
  product = list(n = 100, make = dependence_kinds$product))

cells <- do.call(rbind, lapply(names(alternatives), function(a) {
  data.frame(alternative = a, n = alternatives[[a]]$n)
}))
cells$name <- paste0(cells$alternative, "-", cells$n)

draws <- 5
wide <- 2^(5:-3)
# The statistics compared on the wide grid's replicates: the quadratic form
# on a range of multiples with a shrinkage and a weight of the common rise
# (the first as w_test() has it), or ("largest z") the largest standardized
# W.
grids <- list(
  "16-1/4" = list(multiples = 2^(4:-2), shrink = 0.05, rise = 2),
  "16-1/4, rise 1.5" = list(multiples = 2^(4:-2), shrink = 0.05, rise = 1.5),
  "16-1/4, rise 2.5" = list(multiples = 2^(4:-2), shrink = 0.05, rise = 2.5),
  "16-1/4, shrink 0.02" = list(multiples = 2^(4:-2), shrink = 0.02, rise = 2),
  "16-1/4, shrink 0.1" = list(multiples = 2^(4:-2), shrink = 0.1, rise = 2),
  "16-1/4, shrink 0.2, rise 1" = list(multiples = 2^(4:-2), shrink = 0.2,
                                      rise = 1),
  "32-1/4" = list(multiples = 2^(5:-2), shrink = 0.05, rise = 2),
  "8-1/4" = list(multiples = 2^(3:-2), shrink = 0.05, rise = 2),
  "16-1/8" = list(multiples = 2^(4:-3), shrink = 0.05, rise = 2),
  "largest z, 16-1/4" = list(multiples = 2^(4:-2), shrink = NA, rise = NA),
  "16-1/8, largest z" = list(multiples = 2^(4:-3), shrink = NA, rise = NA),
  "16-1/4, min-p" = list(multiples = 2^(4:-2), minp = TRUE),
  "16-1/8, min-p" = list(multiples = 2^(4:-3), minp = TRUE),
  "32-1/8, min-p" = list(multiples = 2^(5:-3), minp = TRUE),
  "4-1/8, min-p" = list(multiples = 2^(2:-3), minp = TRUE))
# Each multiple of the wide grid alone, by the same permutations: the best
# single scale in hindsight that a multiscale test is measured against.
for (m in wide) {
  grids[[paste("single", Bexil:::format_multiple(m))]] <-
    list(multiples = m, shrink = NA, rise = NA)
}

labels_of <- function(vars) list(x = "data", y = NULL, elements = names(vars))

prepared_of <- function(vars, kernel) {
  variables <- Bexil:::as_variables(vars, NULL, labels_of(vars), stats::na.fail,
                                    NULL)
  Bexil:::prepare_variables(variables, kernel, "median", TRUE, NULL)
}

# The p-values of the statistics of `grids` from one run on the wide grid.
grid_p_values <- function(run) {
  z <- cbind(run$scales$z[run$used], run$kept)
  multiples <- run$scales$multiple[run$used]
  vapply(grids, function(g) {
    rows <- which(multiples %in% g$multiples)
    t <- if (isTRUE(g$minp)) -smallest_rank_p(z[rows, , drop = FALSE]) else
      if (is.na(g$shrink)) apply(z[rows, , drop = FALSE], 2, max) else
      Bexil:::scales_statistic(z[rows, , drop = FALSE], g$shrink, g$rise)
    ties <- sqrt(.Machine$double.eps) * max(1, abs(t[1]))
    (1 + sum(t[-1] >= t[1] - ties)) / length(t)
  }, numeric(1))
}

# For each column of z (the data, then the replicates), the smallest over
# the scales of its permutation p-value at that scale among all the columns:
# the min-p statistic, whose own permutation p-value is exact.
smallest_rank_p <- function(z) {
  B1 <- ncol(z)
  ranks <- t(apply(z, 1, function(row) (B1 + 1 - rank(row, ties.method = "min")) / B1))
  apply(ranks, 2, min)
}

as_matrix <- function(v) if (is.factor(v)) matrix(as.numeric(v)) else as.matrix(v)

quiet <- function(e) suppressWarnings(tryCatch(e, error = function(err) NA_real_))

tests <- function(vars) c(bexil_tests(vars), peer_tests(vars))

# Bexil's tests; with "update", the saved cells get them anew on the same
# data sets, and the peers' p-values stay as they were.
bexil_tests <- function(vars) {
  p <- c(median = w_test(vars, B = B, threads = 1, progress = FALSE)$p.value)
  prepared <- prepared_of(vars, "gaussian")
  for (draw in seq_len(draws)) {
    run <- Bexil:::multiscale_null(prepared, "permutation", B, 1L, NULL,
                                   FALSE, NULL, wide, keep_scales = TRUE)
    p[paste("grid", names(grids), draw)] <- grid_p_values(run)
  }
  # Against a factor, for two variables, the multiscale test itself.
  p["aggregated"] <- quiet(w_test(vars, bandwidth = "aggregated", B = B,
                                  threads = 1, progress = FALSE)$p.value)
  p["gamma bonferroni"] <- quiet(w_test(vars, bandwidth = "multiscale",
                                        method = "gamma")$p.value)
  p["exponential median"] <- w_test(vars, kernel = "exponential", B = B,
                                    threads = 1, progress = FALSE)$p.value
  for (draw in seq_len(draws)) {
    p[paste("exponential multiscale", draw)] <- w_test(
      vars, kernel = "exponential", bandwidth = "multiscale", B = B,
      threads = 1, progress = FALSE)$p.value
  }
  p
}

peer_tests <- function(vars) {
  n <- NROW(vars[[1]])
  p <- numeric(0)
  X <- lapply(vars, as_matrix)
  kernels <- ifelse(vapply(vars, is.factor, logical(1)), "discrete", "gaussian")
  p["dHSIC gamma"] <- quiet(dHSIC::dhsic.test(X, kernel = kernels,
                                              method = "gamma")$p.value)
  p["dHSIC permutation"] <- if (n <= 200) quiet(dHSIC::dhsic.test(
    X, kernel = kernels, method = "permutation", B = B)$p.value) else NA_real_
  p["energy"] <- quiet(if (length(X) == 2) {
    energy::dcov.test(X[[1]], X[[2]], R = B)$p.value
  } else {
    energy::mutualIndep.test(do.call(cbind, X), R = B)$p.value
  })
  p["Ball"] <- quiet(ball_test(X))
  c(p, energy_one_hot(vars))
}

# Ball covariance: bcov.test() reuses the same permutations for every data
# set unless given a seed, so each call takes one from the stream.
ball_test <- function(X) {
  seed <- sample.int(.Machine$integer.max, 1)
  if (length(X) == 2) {
    Ball::bcov.test(X[[1]], X[[2]], num.permutations = B, seed = seed)$p.value
  } else {
    Ball::bcov.test(X, num.permutations = B, seed = seed)$p.value
  }
}

# energy with each factor as the indicators of its levels, so that distance
# covariance sees the levels unordered, as Bexil's discrete kernel does (NA
# for data without a factor).
energy_one_hot <- function(vars) {
  factors <- vapply(vars, is.factor, logical(1))
  p <- NA_real_
  if (any(factors) && length(vars) == 2) {
    X <- lapply(vars, function(v) {
      if (is.factor(v)) stats::model.matrix(~ v - 1) else as.matrix(v)
    })
    p <- energy::dcov.test(X[[1]], X[[2]], R = B)$p.value
  }
  c("energy one-hot" = p)
}

# With "update": Bexil's tests, and energy with the factor as indicators.
update_tests <- function(vars) c(bexil_tests(vars), energy_one_hot(vars))

run_cell <- function(cell, sets, directory, update = FALSE, fresh = 0) {
  alternative <- alternatives[[cell$alternative]]
  seed <- match(cell$name, cells$name)
  file <- file.path(directory, paste0("power-", cell$name, ".rds"))
  run <- if (update) update_tests else tests
  p <- t(vapply(seq_len(sets), function(i) {
    set.seed(100000 * seed + i + fresh)
    run(alternative$make(cell$n))
  }, numeric(length(run(alternative$make(10))))))
  if (update && file.exists(file)) {
    saved <- readRDS(file)
    added <- setdiff(colnames(p), colnames(saved))
    saved <- cbind(saved, matrix(NA_real_, nrow(saved), length(added),
                                 dimnames = list(NULL, added)))
    saved[, colnames(p)] <- p
    p <- saved
  }
  saveRDS(p, file)
  p
}

# Rejection rates (%) with their standard errors, as markdown tables: the
# tests, then the statistics over the scales. A test drawn several times a
# data set (the columns "<name> 1", "<name> 2", ...) has the average of its
# rejections over the draws; its standard error is still that of the data
# sets, sqrt(rate (1 - rate) / sets), an upper bound.
print_table <- function(directory) {
  found <- lapply(cells$name, function(name) {
    file <- file.path(directory, paste0("power-", name, ".rds"))
    if (file.exists(file)) readRDS(file)
  })
  names(found) <- cells$name
  found <- Filter(Negate(is.null), found)
  rate_text <- function(p) {
    p <- p[stats::complete.cases(p), , drop = FALSE]
    if (nrow(p) == 0) return("")
    rate <- mean(p <= 0.05)
    sprintf("%.1f (%.1f)", 100 * rate, 100 * sqrt(rate * (1 - rate) / nrow(p)))
  }
  markdown <- function(columns, titles) {
    cat("| data | n |", paste(titles, collapse = " | "), "|\n")
    cat("|---|---:|", paste(rep("---:", length(titles)), collapse = "|"), "|\n")
    for (name in names(found)) {
      cell <- cells[cells$name == name, ]
      saved <- colnames(found[[name]])
      cat("|", cell$alternative, "|", cell$n, "|",
          paste(vapply(columns, function(k) {
            drawn <- paste(k, seq_len(draws))
            k <- if (all(drawn %in% saved)) drawn else intersect(k, saved)
            if (length(k)) rate_text(found[[name]][, k, drop = FALSE]) else ""
          }, character(1)), collapse = " | "), "|\n")
    }
    cat("\n")
  }
  markdown(c("median", "grid 16-1/4", "aggregated", "exponential median",
             "exponential multiscale", "gamma bonferroni", "dHSIC gamma",
             "dHSIC permutation", "energy", "energy one-hot", "Ball"),
           c("median", "multiscale", "aggregated", "exponential median",
             "exponential multiscale", "multiscale gamma", "dHSIC gamma",
             "dHSIC permutation", "energy", "energy one-hot", "Ball"))
  markdown(paste("grid", names(grids)), names(grids))
}

if (length(args) >= 1 && args[1] == "table") {
  print_table(if (length(args) >= 2) args[2] else ".")
} else {
  update <- length(args) >= 1 && args[1] == "update"
  if (update) args <- args[-1]
  sets <- if (length(args) >= 1) as.integer(args[1]) else 300L
  chosen <- if (length(args) >= 2) strsplit(args[2], ",")[[1]] else cells$name
  directory <- if (length(args) >= 3) args[3] else "."
  fresh <- if (length(args) >= 4) as.integer(args[4]) else 0L
  for (name in chosen) {
    cell <- cells[cells$name == name, ]
    if (nrow(cell) != 1) stop("no cell named ", name)
    seconds <- system.time(
      run_cell(cell, sets, directory, update, fresh))[["elapsed"]]
    cat(sprintf("%s: %d data sets in %.0f s\n", name, sets, seconds))
  }
}
