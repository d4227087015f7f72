# Bandwidths, and the data that the compiled code takes: each variable's
# columns divided by its bandwidth h, so that the kernel of a variable is
# exp(-|d|^2 / h^2) or the product over its columns of 1 / (1 + d^2 / h^2).

check_bandwidth <- function(bandwidth, n_variables, call) {
  if (identical(bandwidth, "median")) return(bandwidth)
  if (!is.numeric(bandwidth) || !(length(bandwidth) %in% c(1, n_variables)) ||
      any(!is.finite(bandwidth)) || any(bandwidth <= 0)) {
    abort(sprintf(paste(
      "bandwidth must be \"median\" or positive numbers, one for each of the",
      "%d variables or one for all."), n_variables), call)
  }
  rep_len(as.numeric(bandwidth), n_variables)
}

# The median heuristic for one variable's columns z: h^2 is the median of the
# squared distances |z_j - z_k|^2 over the pairs of rows j < k. When more than
# half of the pairs are tied, that median is 0 and the kernel would be 0
# between any two distinct rows; the median over the pairs that differ is
# taken instead. A variable that never varies has a kernel of 1 whatever its
# bandwidth, and gets h = 1. The distances are taken on z brought to a
# largest magnitude in [1, 2) by an exact power of two, so that they neither
# overflow nor underflow at any scale; the scaled columns divided by the
# scaled h are z / h.
median_bandwidth <- function(z, label, call) {
  top <- max(abs(z))
  if (top == 0) return(list(h = 1, scaled = z))
  k <- floor(log2(top))
  unit <- times_power_of_two(z, -k)
  m <- .Call(median_sq_distance_cpp, unit, FALSE)
  if (m == 0) m <- .Call(median_sq_distance_cpp, unit, TRUE)
  if (m == 0) return(list(h = 1, scaled = z))
  root <- sqrt(m)
  h <- times_power_of_two(root, k)
  if (!is.finite(h)) {
    abort(sprintf(paste(
      "the median-heuristic bandwidth of %s, the median distance between its",
      "rows, is %.3g x 2^%d, beyond the largest double (%.3g). Use",
      "standardize = TRUE, or divide its values by a power of ten first."),
      label, root, k, .Machine$double.xmax), call)
  }
  list(h = h, scaled = unit / root)
}

# The variables of as_variables() ready for W: standardized when asked, with
# their bandwidths, the scaled data, and whether W is the exact routine's
# (every variable one column at bandwidth 1).
prepare_variables <- function(variables, bandwidth, standardize, call) {
  z <- variables$data
  if (standardize) z <- standardize_columns(z)
  sizes <- variables$sizes
  bandwidth <- check_bandwidth(bandwidth, length(sizes), call)
  median <- identical(bandwidth, "median")
  h <- numeric(length(sizes))
  scaled <- z
  for (v in seq_along(sizes)) {
    columns <- variable_columns(sizes, v)
    if (median) {
      chosen <- median_bandwidth(z[, columns, drop = FALSE],
                                 variables$names[v], call)
      h[v] <- chosen$h
      scaled[, columns] <- chosen$scaled
    } else {
      h[v] <- bandwidth[v]
      scaled[, columns] <- z[, columns] / h[v]
      if (any(!is.finite(scaled[, columns]))) {
        abort(sprintf(paste(
          "bandwidth %g is too small for the values of %s: divided by it,",
          "they overflow. Choose a larger bandwidth or bandwidth = \"median\"."),
          h[v], variables$names[v]), call)
      }
    }
  }
  list(data = z, scaled = scaled, sizes = sizes, names = variables$names,
       bandwidth = stats::setNames(h, variables$names), median = median,
       exact = !median && all(sizes == 1L) && all(h == 1),
       spread = vapply(seq_along(sizes), function(v) {
         s <- 2 * sum(apply(scaled[, variable_columns(sizes, v), drop = FALSE],
                            2, stats::var))
         if (is.nan(s)) Inf else s
       }, numeric(1)))
}

# How far W can rise above the rounding of its own terms. Each variable's
# kernel departs from 1 by about its `spread`, the mean over pairs of rows of
# the squared distance in units of its bandwidth (exactly so for small
# spreads, for both kernels); W, a sum of products of those departures over
# pairs of variables, is then of order n times the two largest spreads
# multiplied. Its terms near 1 carry rounding of about n^1.5 machine epsilons
# (measured: 3 to 50 times n epsilons from 50 to 3000 rows, growing as the
# square root of n). Gives that product and the rounding level.
flatness <- function(prepared) {
  n <- nrow(prepared$scaled)
  varying <- varying_variables(prepared)
  spread <- sort(prepared$spread[varying], decreasing = TRUE)
  # A spread of 0 (values too small for their variance to be a double)
  # leaves that kernel 1 exactly, however wide the largest spread.
  product <- if (length(spread) < 2) Inf else if (spread[2] == 0) 0 else
    spread[1] * spread[2]
  rounding <- 4 * n^1.5 * .Machine$double.eps
  list(varying = sum(varying), product = product,
       flat = n * product < rounding, rounding = rounding)
}

# The bandwidths against the distances between rows, for an error message.
describe_flat <- function(prepared) {
  rms <- sqrt(prepared$spread) * prepared$bandwidth
  each <- sprintf("%s: bandwidth %s, root mean squared distance %s",
                  prepared$names, format(prepared$bandwidth, digits = 3),
                  format(rms, digits = 3))
  paste(utils::head(each, 4), collapse = "; ")
}

flat_message <- function(prepared, what) {
  sprintf(paste(
    "the bandwidths are far above the spread of the values (%s): every",
    "kernel value is 1 to within rounding, so %s. Use bandwidth = \"median\"",
    "or bandwidths near those distances."), describe_flat(prepared), what)
}

# Which variables vary: those with at least one column that does.
varying_variables <- function(prepared) {
  columns <- varying_columns(prepared$data)
  vapply(seq_along(prepared$sizes), function(v) {
    any(columns[variable_columns(prepared$sizes, v)])
  }, logical(1))
}
