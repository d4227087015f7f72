# The gamma approximation of the null distribution of W: the gamma
# distribution with the exact mean and variance of W over the permutations of
# the rows (R/null_moments.R), the distribution the permutation test samples.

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

# W, its p-value and the gamma parameters for prepared variables. A variable
# that never varies has a kernel of 1 everywhere: it changes neither W nor
# its permutation distribution, and only the varying ones count. With fewer
# than two of them, W is the same under any order of the rows: the null
# distribution is a point mass, and the p-value is 1.
gamma_null <- function(prepared, threads, call, workers = NULL,
                       progress = FALSE) {
  n <- nrow(prepared$data)
  varying <- prepared$varying
  d <- sum(varying)
  check_gamma_rows(n, d, call)
  pass <- engine_pass(prepared, d >= 2, FALSE, threads, workers, call,
                      progress)
  w <- variables_w(prepared, threads, pass)
  averages <- if (d >= 2) pass$moments[, varying, drop = FALSE]
  c(gamma_tail(w, averages, n, prepared$names[varying],
               prepared$bandwidth[varying], call,
               spectra = function() variable_spectra(prepared, averages)),
    list(averages = averages))
}

# Kernels so close to 1 that the gamma moments' differences are lost to
# rounding (flatness() of the prepared variables) are refused.
check_gamma_flatness <- function(prepared, flat, call) {
  if (flat$varying >= 2 && flat$product < gamma_flat_limit) {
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

# The p-value of W on n rows from the kernel averages of the varying
# variables (a 3-by-d matrix with rows a, b, c, or NULL for fewer than two),
# named `names`, at bandwidths `bandwidth`: W's p-value and the parameters of
# its null distribution (null_tail()): its exact permutation mean and
# standard deviation and its large-sample skewness, as for every test, whole
# or a row of a map, that takes its null distribution from the exact
# permutation moments; `moments`, when given, are null_moments() of those
# averages (computed for many tests at once); `spectra` gives the varying
# variables' kernel_spectra() when called, only once the data are known to
# be usable.
gamma_tail <- function(w, averages, n, names, bandwidth, call,
                       moments = NULL, spectra) {
  point_mass <- function() {
    list(w = w, p.value = 1,
         parameter = c(mean = NA_real_, sd = NA_real_, skewness = NA_real_))
  }
  d <- if (is.null(averages)) 0 else ncol(averages)
  if (d < 2) return(point_mass())
  flat <- averages["b", ] - averages["c", ] <=
    flat_kernel_tolerance * averages["b", ]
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
  spread <- sqrt(max(moments[["variance"]], 0))
  if (!(spread > resolution * max(1, abs(moments[["mean"]])))) {
    warning(simpleWarning(sprintf(paste(
      "no permutation of the rows moves W beyond its rounding (null",
      "standard deviation %.3g): the product of the %d kernels vanishes off",
      "the diagonal, so W does not see the data, and the p-value is 1;",
      "larger bandwidths, or fewer variables, let it see them."),
      spread, d), call))
    return(point_mass())
  }
  tail <- null_tail(w, moments[["mean"]], moments[["variance"]], spectra())
  list(w = w, p.value = tail$p.value, parameter = tail$parameter)
}
