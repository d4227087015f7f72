# The kinds of dependence that the power studies share (bench/power.R,
# bench/power_candidates.R, bench/power_by_scale.R): each a function of the
# number of rows that draws one data set, a list of variables, so that the
# studies' cells with the same seed see the same data.
dependence_kinds <- list(
  sine = function(n) {
    x <- runif(n, 0, 2 * pi)
    list(x = x, y = sin(4 * x) + rnorm(n))
  },
  # A 3-level factor shifts a normal's mean by 0, 0.4, 0.8.
  factor = function(n) {
    f <- factor(sample(3, n, TRUE))
    list(f = f, y = rnorm(n, c(0, 0.4, 0.8)[f]))
  },
  # Dependence in a part of the data only: for the fifth of the rows with
  # x < 0.2, y follows x closely; elsewhere the two are independent.
  local = function(n) {
    x <- runif(n)
    y <- runif(n)
    near <- x < 0.2
    y[near] <- 5 * x[near] + rnorm(sum(near), sd = 0.05)
    list(x = x, y = y)
  },
  # A noisy U-shape on a bounded x, where the median scale is the right one.
  ushape = function(n) {
    x <- runif(n, -1, 1)
    list(x = x, y = x^2 + 0.5 * rnorm(n))
  },
  # A signal in two of the five columns of a variable.
  product = function(n) {
    x <- matrix(rnorm(5 * n), n)
    list(x = x, y = x[, 1] * x[, 2] + rnorm(n))
  },
  level_normal = function(n) list(x = rnorm(n), y = rnorm(n)))

# The cells of the kinds that one shared scale loses, at the sizes the
# power studies of the multiscale and aggregated tests share.
scale_cells <- list(
  local = list(n = 100, make = dependence_kinds$local),
  ushape = list(n = 50, make = dependence_kinds$ushape),
  product = list(n = 100, make = dependence_kinds$product),
  sine = list(n = 100, make = dependence_kinds$sine))
