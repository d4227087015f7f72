# The multiscale test: W at a grid of bandwidths, each variable's
# median-heuristic bandwidth times the same multiple for all of them, each W
# standardized by its exact permutation mean and standard deviation (the
# gamma method's moments, R/null_moments.R), and a quadratic form of them
# as the statistic (scales_statistic()). Its p-value comes from permutations
# of the rows, one per replicate shared by every scale, so the level is
# exact whatever the grid; with method = "gamma", from the scales' gamma
# p-values, Bonferroni corrected. Written for any caller with its own
# prepared variables (prepare_variables() at the median heuristic):
# w_test(), w_map().

# The multiples of the median-heuristic bandwidths, widest first, each half
# the one before: the engine's replicates take every scale from the widest
# by powers. 16 to 1/4: in bench/power.R, 1/8 and 1/16 added no power
# anywhere and cost some on every alternative, and the wide scales are what
# shifts of location need; with the pooled statistic of scales_statistic(),
# 16 gained on the product of two columns over 8 and lost nothing
# elsewhere (docs/power.md).
multiscale_multiples <- 2^(4:-2)

# How far scales_statistic() shrinks the scales' covariance toward the
# identity, and how many times the common rise of W at every scale counts.
# The contrasts between scales, mostly noise, dilute a rise at the wide
# scales (a shift of location) unless the rise counts for more than they
# do. Shrinking toward the identity does that by damping the contrasts,
# which also damps the contrast that one scale alone shows (the product of
# two columns, at the median scale); counting the rise twice, with little
# shrinkage, found both more often than any shrinkage alone, on three draws
# of data sets (docs/power.md).
multiscale_shrink <- 0.05
multiscale_rise <- 2

# The multiples as text: "4", "1/4".
format_multiple <- function(multiple) {
  vapply(multiple, function(m) {
    if (m >= 1) format(m) else paste0("1/", format(1 / m))
  }, character(1))
}

# The numeric columns of prepared variables, by their kernels.
numeric_kernel_columns <- function(prepared) {
  kernel <- column_kernels(prepared)
  list(numeric = kernel %in% kernel_names, laplace = kernel == "laplace",
       exponential = kernel == "exponential")
}

# The multiples a test looks at: the grid when some variable has a
# bandwidth, one scale otherwise (categories and Gram matrices have none).
# The Laplace kernel 1 / (1 + d^2 / h^2) is refused: it is no power of
# itself at another bandwidth, so every scale would cost a pass of its own.
multiscale_grid <- function(prepared, call) {
  columns <- numeric_kernel_columns(prepared)
  if (any(columns$laplace)) {
    abort(paste(
      "bandwidth = \"multiscale\" takes the Gaussian and exponential kernels,",
      "whose values at half the bandwidth are powers of those at the",
      "bandwidth, so that one pass gives every scale; the Laplace kernel",
      "1 / (1 + d^2 / h^2) has no such powers. Use kernel = \"exponential\"",
      "(the heavy-tailed kernel exp(-|d| / h)) or \"gaussian\", or",
      "bandwidth = \"median\" with the Laplace kernel."), call)
  }
  if (!any(columns$numeric)) return(1)
  multiscale_multiples
}

# W, its kernel averages and the replicates' base at each multiple: the
# ordinary pass of the engine at that scale's bandwidths (S passes, each the
# cost of about one replicate), so that W at the median scale is w_stat()'s
# double. With the moments: the exact permutation mean and standard
# deviation of W at each scale, and whether the scale is usable (at least
# two varying variables, no flat kernel, a standard deviation above the
# rounding of W).
multiscale_passes <- function(prepared, multiples, threads, workers, call,
                              progress) {
  n <- nrow(prepared$scaled)
  varying <- prepared$varying
  passes <- lapply(multiples, function(multiple) {
    kernel_pass(at_multiple(prepared, multiple), TRUE, TRUE, threads,
                workers, call, progress)
  })
  w <- vapply(passes, function(p) p$W, numeric(1))
  moments <- vapply(passes, function(p) {
    scale_moments(p$averages[, varying, drop = FALSE], n)[, 1]
  }, numeric(2))
  usable <- beyond_rounding(moments["sd", ], moments["mean", ])
  list(w = w, mean = moments["mean", ], sd = moments["sd", ], usable = usable,
       bases = lapply(passes, function(p) p$base),
       averages = lapply(passes, function(p) p$averages[, varying, drop = FALSE]))
}

# The exact permutation mean and standard deviation of W at one scale, by
# which the multiscale test standardizes it, for `tests` tests side by side
# (a 2-by-tests matrix, rows mean and sd): `averages` holds each test's
# varying variables' kernel averages, ncol(averages) / tests columns each.
# NA for a test of fewer than two varying variables, or with a flat kernel
# (its moments are lost to rounding): W does not see the data there, and
# the scale is not used (beyond_rounding() says so of the NA). w_test() and
# the map's rows standardize by this one function, so that a map row is
# w_test() of its two sides.
scale_moments <- function(averages, n, tests = 1) {
  d <- ncol(averages) / tests
  moments <- matrix(NA_real_, 2, tests, dimnames = list(c("mean", "sd"), NULL))
  if (d < 2) return(moments)
  open <- colSums(matrix(flat_kernels(averages), d)) == 0
  if (!any(open)) return(moments)
  m <- null_moments(averages[, rep(open, each = d), drop = FALSE], n,
                    tests = sum(open))
  m <- matrix(m, 2)
  moments[, open] <- rbind(m[1, ], sqrt(pmax(m[2, ], 0)))
  moments
}

# The scales as a result keeps them: the multiple, W, its exact permutation
# mean and standard deviation, and W standardized (NA where unusable).
scale_table <- function(multiples, scales) {
  z <- ifelse(scales$usable, (scales$w - scales$mean) / scales$sd, NA_real_)
  data.frame(multiple = multiples, W = scales$w, mean = scales$mean,
             sd = scales$sd, z = z)
}

# Where no scale is usable, W is the same under any order of the rows: the
# statistic and its replicates are 0 and the p-value is 1, with a warning
# when variables vary but no scale moves W (see gamma_null()).
no_usable_scale <- function(prepared, call) {
  if (sum(prepared$varying) >= 2) {
    warning(simpleWarning(paste(
      "at none of the scales does a permutation of the rows move W beyond",
      "its rounding (the kernels are flat or their product vanishes off the",
      "diagonal), so W does not see the data, and the p-value is 1."), call))
  }
}

# The passes at every multiple (multiscale_passes()), their table of
# scales and which scales are usable, with the warning of
# no_usable_scale() where none is.
open_scales <- function(prepared, multiples, threads, workers, call,
                        progress) {
  scales <- multiscale_passes(prepared, multiples, threads, workers, call,
                              progress)
  used <- which(scales$usable)
  if (length(used) == 0) no_usable_scale(prepared, call)
  list(scales = scales, table = scale_table(multiples, scales), used = used)
}

# The multiscale statistic Q of each column of Z, the standardized W at the
# usable scales of the data (first column) and of the replicates: the
# quadratic form z' ((1 - s) C + s I)^-1 z, C = Z Z' / ncol(Z) the scales'
# second moments over every column alike (the data and the replicates stay
# exchangeable, so the level stays exact), s = `shrink`. Its term along C's
# first principal direction, the rise of W at every scale together, keeps
# its sign and counts `rise` times: dependence raises W, W below its mean at
# every scale is no evidence of it, and a rise shared by the scales (most of
# the power study's alternatives show one) weighs more than a contrast
# between them of the same variance. Where the evidence sits at one scale,
# the form sees it as a contrast with the others, which the largest
# standardized W pays for with the number of scales; where it spreads over
# the scales, it adds them up.
scales_statistic <- function(Z, shrink = multiscale_shrink,
                             rise = multiscale_rise) {
  C <- tcrossprod(Z) / ncol(Z)
  e <- eigen(C, symmetric = TRUE)
  first <- e$vectors[, 1]
  if (sum(first) < 0) e$vectors[, 1] <- -first
  u <- crossprod(e$vectors, Z)
  q <- u^2 / ((1 - shrink) * e$values + shrink)
  q[1, ] <- rise * sign(u[1, ]) * q[1, ]
  colSums(q)
}

# w_test()'s result for bandwidth = "multiscale": the statistic with its
# p-value (with permutations Q, the quadratic form of scales_statistic(),
# and its replicates; with the gamma method Z, the largest standardized W),
# and the table of scales.
multiscale_result <- function(result, prepared, method, B, multiples,
                              threads, workers, progress, subject, call) {
  grid <- if (length(multiples) > 1) sprintf(
    "%d bandwidths from %s to %s times the median heuristic's",
    length(multiples), format_multiple(min(multiples)),
    format_multiple(max(multiples))) else "one bandwidth"
  title <- sub(", median-heuristic bandwidths", "", kernel_title(prepared),
               fixed = TRUE)
  null <- multiscale_null(prepared, method, B, threads, workers, progress,
                          call, multiples)
  if (method == "permutation") {
    result$statistic <- c(Q = null$statistic)
    result$replicates <- null$replicates
    result$method <- sprintf(paste(
      "Multiscale permutation test of mutual independence of %s (%s, %s;",
      "Q a quadratic form of W standardized at each scale)"),
      subject, title, grid)
  } else {
    result$statistic <- c(Z = null$statistic)
    result$method <- sprintf(paste(
      "Multiscale test of mutual independence of %s, large-sample null",
      "distribution with the exact permutation mean and variance at each",
      "scale, Bonferroni corrected (%s, %s)"), subject, title, grid)
  }
  result$parameter <- null$parameter
  result$p.value <- null$p.value
  result$scales <- null$scales
  result
}
