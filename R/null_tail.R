# The upper tail of W's null distribution for the gamma method: the exact
# mean and variance of W over the permutations of the rows, and the shape of
# its large-sample law, a weighted sum of chi-squares (R/null_skewness.R).
# The plain gamma distribution with the same mean and variance has too light
# a tail: its skewness, 2 sd / mean, is below W's, and its decay beyond the
# mean, set by the ratio of the variance to the mean, is faster than that of
# the largest weight. Its p-values far in the tail were too small, three to
# four times at 0.001.

# The tail at w for two variables: the weights of the large-sample law are
# the products of the eigenvalues of the two centered kernels over n. The
# largest, from each kernel's factor, are taken one by one; the rest, known
# through the exact traces of the kernels and their squares, are lumped
# into a gamma term of the same mean and variance. The law is rescaled to
# W's exact permutation mean and variance, and its tail taken by the
# saddlepoint approximation of Lugannani and Rice (1980), which is within a
# few per cent of the tail probability far out.
pair_tail <- function(w, mean, variance, parts, leading) {
  weights <- as.vector(outer(leading[[1]], leading[[2]]))
  if (length(weights) > 0) weights <- weights[weights > max(weights) * 1e-8]
  total_mean <- prod(1 - parts["a", ])
  total_variance <- 2 * prod(parts["tau2", ])
  rest_mean <- total_mean - sum(weights)
  rest_variance <- total_variance - 2 * sum(weights^2)
  rest <- if (rest_mean > 1e-12 * total_mean && rest_variance > 0) {
    c(shape = rest_mean^2 / rest_variance, scale = rest_variance / rest_mean)
  } else c(shape = 0, scale = 0)
  law_mean <- sum(weights) + rest[["shape"]] * rest[["scale"]]
  law_variance <- 2 * sum(weights^2) + rest[["shape"]] * rest[["scale"]]^2
  x <- law_mean + sqrt(law_variance / variance) * (w - mean)
  chi_square_sum_tail(x, weights, rest)
}

# P(sum of weights[k] Z_k^2 + G > x), G a gamma variable of the given shape
# and scale (none when the shape is 0), by Lugannani and Rice's formula at
# the saddlepoint s of the cumulant generating function K: K'(s) = x.
chi_square_sum_tail <- function(x, weights, rest) {
  if (!(x > 0)) return(1)
  shape <- rest[["shape"]]
  scale <- rest[["scale"]]
  K <- function(s) {
    -0.5 * sum(log1p(-2 * s * weights)) - shape * log1p(-scale * s)
  }
  K1 <- function(s) {
    sum(weights / (1 - 2 * s * weights)) + shape * scale / (1 - scale * s)
  }
  K2 <- function(s) {
    sum(2 * weights^2 / (1 - 2 * s * weights)^2) +
      shape * scale^2 / (1 - scale * s)^2
  }
  mean <- K1(0)
  sd <- sqrt(K2(0))
  skewness <- (8 * sum(weights^3) + 2 * shape * scale^3) / sd^3
  if (abs(x - mean) < 1e-3 * sd) {
    # At the mean the formula is 0 / 0; its limit is 1/2 less the skewness
    # over 6 sqrt(2 pi).
    return(0.5 - skewness / (6 * sqrt(2 * pi)))
  }
  top <- 1 / max(2 * weights, scale)
  # K' rises from 0 (s to minus infinity) to infinity (s to top).
  lower <- if (x < mean) -top else 0
  while (K1(lower) > x) lower <- 2 * lower - top
  upper <- if (x < mean) 0 else top * (1 - 1e-15)
  p <- if (K1(upper) > x) {
    s <- saddlepoint(x, lower, upper, weights, shape, scale, 1e-14 * top)
    r <- sign(s) * sqrt(max(2 * (s * x - K(s)), 0))
    u <- s * sqrt(K2(s))
    stats::pnorm(r, lower.tail = FALSE) + stats::dnorm(r) * (1 / u - 1 / r)
  } else NA_real_
  # So far out that the saddlepoint is lost to rounding next to its bound,
  # or the formula's two terms to each other: the shifted gamma with the
  # law's three moments, whose tail there is as small.
  if (!is.finite(p)) p <- moment_tail(x, mean, sd^2, skewness)
  min(1, max(0, p))
}

# The root of K'(s) = x in (lower, upper), 0 at one end, where K' rises,
# by Newton's steps from 0 (where K' is the mean), each kept inside the
# bracket that the signs so far leave (its midpoint where a step would leave
# it): K' is convex, so the steps converge in about six iterations, a third
# of the time uniroot()'s search without the derivative took, and every
# pair of a map takes one such root. K' and K'' are written out here, not
# taken from the caller's K1() and K2(), so that a step computes
# 1 / (1 - 2 s w) once for both.
saddlepoint <- function(x, lower, upper, weights, shape, scale, tolerance) {
  s <- 0
  for (iteration in seq_len(200)) {
    a <- 1 / (1 - 2 * s * weights)
    b <- 1 / (1 - scale * s)
    f <- sum(weights * a) + shape * scale * b - x
    if (f > 0) upper <- s else lower <- s
    slope <- sum(2 * (weights * a)^2) + shape * (scale * b)^2
    delta <- f / slope
    if (f == 0 || abs(delta) <= tolerance) return(s - delta)
    s <- s - delta
    if (!is.finite(s) || s <= lower || s >= upper) s <- 0.5 * (lower + upper)
    if (upper - lower <= tolerance) return(s)
  }
  s
}

# The p-value of W from its exact permutation mean and variance and the
# varying variables' kernel_spectra(): for two variables the tail of the
# large-sample law itself (pair_tail()), for more the shifted gamma with its
# skewness (moment_tail()). The parameters: the mean, the standard deviation
# and the skewness. Moments lost to rounding give NA, which the caller
# refuses with its reason.
null_tail <- function(w, mean, variance, spectra) {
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
    pair_tail(w, mean, variance, spectra$parts, spectra$leading)
  } else {
    moment_tail(w, mean, variance, skewness)
  }
  list(p.value = p_value, parameter = parameter)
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
