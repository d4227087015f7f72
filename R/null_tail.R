# The upper tail of W's null distribution for the gamma method: the exact
# mean and variance of W over the permutations of the rows, and the shape of
# its large-sample law, a weighted sum of chi-squares (R/null_skewness.R).
# The plain gamma distribution with the same mean and variance has too light
# a tail: its skewness, 2 sd / mean, is below W's, and its decay beyond the
# mean, set by the ratio of the variance to the mean, is faster than that of
# the largest weight. Its p-values far in the tail were too small, three to
# four times at 0.001.

# The p-value of W from its exact permutation mean and variance and the
# varying variables' kernel_spectra(): for two variables the tail of the
# large-sample law itself, for more the shifted gamma with its skewness
# (moment_tail()), or with the exact skewness over the permutations that
# `exact_skewness` gives from the spectra's parts and the variance, where
# the tail can decide; `exact` says which. The parameters: the mean, the
# standard deviation and the skewness. Moments lost to rounding, or for two
# variables spectra with a missing value, give NA, which the caller refuses
# with its reason.
#
# For two variables the weights of the law are the products of the
# eigenvalues of the two centered kernels over n. The largest, from each
# kernel's factor, are taken one by one; the rest, known through the exact
# traces of the kernels and their squares, are lumped into a gamma term of
# the same mean and variance. The law is rescaled to W's exact permutation
# mean and variance, and its tail taken by the saddlepoint approximation of
# Lugannani and Rice (1980), which is within a few per cent of the tail
# probability far out: the engine's pair_tails_cpp
# (src/engine/pair_tails_glue.cpp), which takes the map's rows all at once
# (map_tails()) and here the one test.
null_tail <- function(w, mean, variance, spectra, exact_skewness = NULL) {
  skewness <- null_skewness(spectra$parts)
  # Spectra lost to rounding leave the plain gamma's shape.
  if (!is.finite(skewness) || skewness <= 0) {
    skewness <- 2 * sqrt(variance) / mean
  }
  parameter <- c(mean = mean, sd = sqrt(variance), skewness = skewness)
  if (!all(is.finite(parameter)) || !(mean > 0) || !(variance > 0)) {
    return(list(p.value = NA_real_, parameter = parameter))
  }
  p_value <- if (ncol(spectra$parts) == 2) {
    found <- .Call(pair_tails_cpp, w, mean, variance, spectra$parts,
                   spectra$leading, matrix(1:2, 1))
    if (found[3] == 1) law_moment_tail(found) else found[1]
  } else {
    moment_tail(w, mean, variance, skewness)
  }
  # Three or more variables: the exact skewness over the permutations where
  # the tail can decide (third_moment_p_limit, third_moment_p_floor). Taken
  # everywhere it would misplace the bulk of a very skewed law: with 20
  # variables of 200 rows (skewness 16) the shifted gamma then rejected 22%
  # of independent data sets at 5%, where in the tail alone it gave 6.5%.
  # Where it is lost to rounding or beyond mutual_skewness_limit, no three
  # moments give W's tail, and `doubtful` holds the exact skewness for the
  # caller's warning (NA where lost): a p-value that can decide then comes
  # with it.
  if (ncol(spectra$parts) > 2 && !is.null(exact_skewness) &&
      isTRUE(p_value <= third_moment_p_limit &&
               p_value >= third_moment_p_floor)) {
    exact <- exact_skewness(spectra$parts, variance)
    if (!is.finite(exact) || exact <= 0) {
      # Lost to rounding: kernels near 1 (wide bandwidths) lose it too, and
      # their law is near its large-sample one; a spread this far below the
      # mean is the product vanishing off the diagonal.
      return(list(p.value = p_value, parameter = parameter, exact = FALSE,
                  doubtful = if (sqrt(variance) < diagonal_spread * mean) NA_real_))
    }
    parameter[["skewness"]] <- exact
    p_value <- moment_tail(w, mean, variance, exact)
    return(list(p.value = p_value, parameter = parameter, exact = TRUE,
                doubtful = if (exact > mutual_skewness_limit) exact))
  }
  list(p.value = p_value, parameter = parameter, exact = FALSE)
}

# The upper tail at w of the shifted gamma distribution (Pearson's type III)
# with the given mean, variance and (positive) skewness.
moment_tail <- function(w, mean, variance, skewness) {
  sd <- sqrt(variance)
  shape <- 4 / skewness^2
  scale <- sd * skewness / 2
  stats::pgamma(w - (mean - shape * scale), shape = shape, scale = scale,
                lower.tail = FALSE)
}

# The p-value of a test whose law's saddlepoint fails, so far out that it is
# lost to rounding next to its bound, or the formula's two terms to each
# other: the shifted gamma with the law's three moments, whose tail there is
# as small, from the column pair_tails_cpp gives for the test. Its pgamma()
# may warn, and each caller says what a warning means.
law_moment_tail <- function(found) {
  min(1, max(0, moment_tail(found[4], found[5], found[6], found[7])))
}
