# The aggregated test (w_test(bandwidth = "aggregated")) in the engine
# against the median and multiscale tests, on the same data sets: rejection
# rates at 5% with B = 199, one standard error, for the kinds of
# bench/dependence_kinds.R, a shift of location by numeric codes, a product
# in one of two columns, three variables (dependent together, a chain) and
# independent data; or its cost against the
# median test at the same B, one thread, alternating in one process (median
# of 3 rounds of each).
#   Rscript bench/aggregated.R power [sets] [seed] [kinds, comma-separated]
#   Rscript bench/aggregated.R cost
suppressPackageStartupMessages(library(Bexil))
arguments <- commandArgs(trailingOnly = TRUE)
mode <- if (length(arguments) >= 1) arguments[1] else "power"
arguments <- arguments[-1]
sets <- if (length(arguments) >= 1) as.integer(arguments[1]) else 300L
seed <- if (length(arguments) >= 2) as.integer(arguments[2]) else 20261220L
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "dependence_kinds.R"))
cells <- c(scale_cells, list(
  level_normal = list(n = 100, make = dependence_kinds$level_normal),
  level_columns = list(n = 100, make = function(n) {
    list(x = matrix(rnorm(5 * n), n), y = rt(n, 3))
  }),
  factor_codes = list(n = 100, make = function(n) {
    f <- sample(3, n, TRUE)
    list(x = f, y = rnorm(n, c(0, 0.4, 0.8)[f]))
  }),
  columns = list(n = 100, make = function(n) {
    x <- matrix(rnorm(2 * n), n)
    list(x = x, y = cbind(x[, 1] * x[, 2] + rnorm(n), rnorm(n)))
  }),
  # As bench/power.R has them.
  together = list(n = 100, make = function(n) {
    x <- rnorm(n)
    y <- rnorm(n)
    list(x = x, y = y, z = sign(x * y) * abs(rnorm(n)) + 0.5 * rnorm(n))
  }),
  chain = list(n = 50, make = function(n) {
    x <- rnorm(n)
    y <- tanh(x) + rnorm(n)
    list(x = x, y = y, z = y^2 + rnorm(n))
  }),
  # Three variables dependent together through a product of two periods
  # of each of two: the scale is finer than the median.
  together_periodic = list(n = 200, make = function(n) {
    x <- runif(n, -pi, pi)
    y <- runif(n, -pi, pi)
    list(x = x, y = y,
         z = sign(sin(2 * x) * sin(2 * y)) * abs(rnorm(n)) + 0.5 * rnorm(n))
  }),
  level_three = list(n = 100, make = function(n) {
    list(x = rnorm(n), y = rt(n, 3), z = rexp(n))
  })))
# A cell's seed is its place in the list.
place <- stats::setNames(seq_along(cells), names(cells))
if (length(arguments) >= 3) cells <- cells[strsplit(arguments[3], ",")[[1]]]
B <- 199
tests <- c(median = "median", multiscale = "multiscale", aggregated = "aggregated")
if (mode == "power") for (name in names(cells)) {
  cell <- cells[[name]]
  set.seed(seed + place[[name]])
  rejected <- vapply(seq_len(sets), function(i) {
    data <- cell$make(cell$n)
    vapply(tests, function(b) {
      test <- if (length(data) == 2) {
        w_test(data$x, data$y, bandwidth = b, B = B, threads = 1,
               progress = FALSE)
      } else {
        w_test(data, bandwidth = b, B = B, threads = 1, progress = FALSE)
      }
      test$p.value <= 0.05
    }, logical(1))
  }, logical(length(tests)))
  rate <- rowMeans(rejected)
  cat(sprintf("%-14s n = %3d: %s\n", name, cell$n, paste(sprintf(
    "%s %.1f (%.1f)", names(tests), 100 * rate,
    100 * sqrt(rate * (1 - rate) / sets)), collapse = ", ")))
}
elapsed <- function(f) {
  started <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - started
}
# A shape: rows, then each variable's columns.
if (mode == "cost") for (shape in list(c(500, 1, 1), c(2000, 1, 1), c(500, 5, 1),
                                       c(2000, 5, 1), c(2000, 2, 2),
                                       c(500, 1, 1, 1), c(2000, 1, 1, 1))) {
  set.seed(1)
  n <- shape[1]
  data <- lapply(shape[-1], function(columns) matrix(rnorm(n * columns), n))
  times <- replicate(3, vapply(tests, function(b) elapsed(function() {
    w_test(data, bandwidth = b, B = B, threads = 1, progress = FALSE)
  }), numeric(1)))
  ratio <- apply(times / rep(times["median", ], each = length(tests)), 1, stats::median)
  cat(sprintf("%5d rows, variables of %s columns: median test %.3f s; multiscale %.2f x, aggregated %.2f x\n",
              n, paste(shape[-1], collapse = ", "), stats::median(times["median", ]),
              ratio["multiscale"], ratio["aggregated"]))
}
