# The gamma approximation of the null distribution of W: the exact mean and
# variance of W over the permutations of the rows (R/null_moments.R), the
# distribution the permutation test samples, with the shape of W's
# large-sample law (R/null_tail.R), for w_test(), each row of w_map() and
# each scale of the multiscale test alike.

# A variable's kernel counts as flat when its rows hardly differ: b - c, the
# mean over rows of the variance of a row of the kernel, is then of the order
# of the rounding of b and c, and so is every moment computed from them.
flat_kernel_tolerance <- 1e-8

# Below this product of the two largest spreads (see flatness()), the gamma
# moments' differences of terms near 1 keep fewer than about four digits:
# their variance cancels to the square of that product.
gamma_flat_limit <- 2^-20

# The relative size of W's rounding errors, generously: W is a difference of
# terms of order 1 summed over up to n^2 pairs.
resolution <- 1e-12

# Below this many rows for d varying variables the null distribution of W is
# too discrete and too skewed for two moments: the rates measured at the 5%
# and 1% levels drift further from them (7.2% and 2.3% for 5 normal variables
# on 14 rows, 2.3% and 0% for 2 on 4 rows), where from 4d rows on they stay
# within about 4-7% and 0.5-2.5% for up to 5 variables (bench/gamma_level.R,
# table in ?w_test).
gamma_min_rows <- function(d) 4 * d

# The gamma null distribution of W on n rows from the kernel averages of the
# varying variables (a 3-by-d matrix with rows a, b, c, or NULL for fewer
# than two), named `names`, at bandwidths `bandwidth`: W, its p-value, the
# parameters of its null distribution (null_tail(): its exact permutation
# mean and standard deviation and its skewness, the large-sample one or,
# from `exact_skewness` (mutual_skewness()) for three or more variables,
# the exact one where the tail can decide), no
# replicates, and `tail`, the law whose tail gives the p-value, for the
# caller's description of the test. With fewer than two varying variables,
# or a spread below the rounding of W, the null distribution is a point
# mass at W and the p-value is 1. `moments`, when given, are null_moments()
# of those averages (computed for many tests at once); `spectra` gives the
# varying variables' kernel_spectra() when called, only once the data are
# known to be usable. Flat kernels and parameters that no tail can use are
# refused here, whoever calls; `at_scale` says the refusal is at a scale of
# the multiscale test.
gamma_null <- function(w, averages, n, names, bandwidth, call,
                       moments = NULL, spectra, at_scale = FALSE,
                       exact_skewness = NULL) {
  d <- if (is.null(averages)) 0 else ncol(averages)
  tail <- if (d == 2) paste(
    "large-sample null distribution (weighted chi-squares) rescaled to",
    "the exact permutation mean and variance") else paste(
    "shifted gamma approximation with the exact permutation mean and",
    "variance and the large-sample skewness")
  point_mass <- function() {
    list(statistic = w, p.value = 1,
         parameter = c(mean = NA_real_, sd = NA_real_, skewness = NA_real_),
         replicates = NULL, tail = tail)
  }
  if (d < 2) return(point_mass())
  flat <- flat_kernels(averages)
  if (any(flat)) {
    abort(sprintf(paste(
      "the kernel of %s is flat: its bandwidth (%s) is so far above the",
      "spread of its values that the moments of W are lost to rounding; use",
      "a smaller bandwidth (the default \"median\" adapts to the data) or",
      "method = \"permutation\"."),
      paste(names[flat], collapse = ", "),
      paste(format(bandwidth[flat], digits = 3), collapse = ", ")), call)
  }
  if (is.null(moments)) moments <- null_moments(averages, n)
  # A spread below the rounding of W itself: every permutation gives the
  # same double W, as a permutation test finds, and the p-value is 1. The
  # user is told, since the data never reached W: the product of the
  # kernels vanishes off the diagonal (many variables, small bandwidths).
  # Moments that are not finite are no spread below rounding: the tail's
  # contract refuses them below.
  spread <- sqrt(max(moments[["variance"]], 0))
  if (is.finite(spread) && is.finite(moments[["mean"]]) &&
      !beyond_rounding(spread, moments[["mean"]])) {
    warning(simpleWarning(sprintf(paste(
      "no permutation of the rows moves W beyond its rounding (null",
      "standard deviation %.3g): the product of the %d kernels vanishes off",
      "the diagonal, so W does not see the data, and the p-value is 1;",
      "larger bandwidths, or fewer variables, let it see them."),
      spread, d), call))
    return(point_mass())
  }
  found <- null_tail(w, moments[["mean"]], moments[["variance"]], spectra(),
                     exact_skewness)
  check_gamma_usable(found, call, at_scale)
  if (isTRUE(found$exact)) {
    tail <- paste("shifted gamma approximation with the exact permutation",
                  "mean, variance and skewness")
  }
  if (!is.null(found$doubtful)) warn_skewed(found$doubtful, d, call)
  list(statistic = w, p.value = found$p.value, parameter = found$parameter,
       replicates = NULL, tail = tail)
}

# The warning of a gamma test of three or more variables whose law is too
# skewed for three moments: `skewness` its exact skewness over the
# permutations, NA where rounding lost it.
skewed_message <- "the null distribution of W is too skewed for the gamma"

warn_skewed <- function(skewness, d, call) {
  warning(simpleWarning(sprintf(paste(
    skewed_message, "approximation",
    "(its skewness over the permutations is %s): the product of the %d",
    "kernels is nearly 0 off the diagonal, so a few pairs of rows carry W,",
    "and the p-value may be far off. Use method = \"permutation\", larger",
    "bandwidths, or fewer variables."),
    if (is.na(skewness)) "lost to rounding" else format(skewness, digits = 3),
    d), call))
}

# A tail needs a finite null distribution of positive mean and spread, and
# gives a p-value in [0, 1]; moments lost to rounding can give neither.
check_gamma_usable <- function(found, call, at_scale) {
  parameter <- found$parameter
  p_value <- found$p.value
  if (all(is.finite(parameter)) && all(parameter[c("mean", "sd")] > 0) &&
      is.finite(p_value) && p_value >= 0 && p_value <= 1) {
    return(invisible())
  }
  if (at_scale) {
    abort(paste(
      "the gamma approximation has no usable null distribution at some",
      "scale (its moments are lost to rounding); use method =",
      "\"permutation\"."), call)
  }
  abort(sprintf(paste(
    "the gamma approximation has no usable null distribution here",
    "(mean %s, standard deviation %s from its estimated moments of W);",
    "use method = \"permutation\"."), format(parameter[[1]], digits = 3),
    format(parameter[[2]], digits = 3)), call)
}

# Which of the kernels whose averages are the columns of `averages` are
# flat (see flat_kernel_tolerance).
flat_kernels <- function(averages) {
  averages["b", ] - averages["c", ] <= flat_kernel_tolerance * averages["b", ]
}

# Whether a null standard deviation `sd` of W, of null mean `mean`, rises
# above the rounding of W: below it no permutation moves W.
beyond_rounding <- function(sd, mean) {
  is.finite(sd) & sd > resolution * pmax(1, abs(mean))
}

# Whether prepared variables' kernels (their flatness()) are so close to 1
# that the gamma moments' differences are lost to rounding.
gamma_flat <- function(flat) {
  flat$varying >= 2 && flat$product < gamma_flat_limit
}

check_gamma_flatness <- function(prepared, flat, call) {
  if (gamma_flat(flat)) {
    abort(sprintf(paste(
      "the bandwidths are far above the spread of the values (%s): the",
      "kernels are so close to 1 that the gamma approximation's moments",
      "are lost to rounding. Use bandwidth = \"median\", smaller",
      "bandwidths, or method = \"permutation\"."), describe_flat(prepared)),
      call)
  }
}

check_gamma_rows <- function(n, d, call) {
  if (d >= 2 && n < gamma_min_rows(d)) {
    abort(sprintf(paste(
      "the gamma approximation needs at least 4d = %d rows for d = %d",
      "variables that vary, and the data have %d: with fewer, the null",
      "distribution of W is too discrete and too skewed for two moments; use",
      "method = \"permutation\"."), gamma_min_rows(d), d, n), call)
  }
}
