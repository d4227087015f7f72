# The numeric columns of the variables with a numeric kernel, prepared in
# one compiled call: the columns' ranges, standardizing, the median heuristic
# (or the given bandwidths) and the spreads, which in R cost several calls
# per column, far more than the pass itself on a few hundred rows. Both the
# all-numeric data and the data mixing numeric columns with categories or
# Gram matrices come here, so each step exists once.

# The median heuristic: h^2 is the median of the squared distances
# |z_j - z_k|^2 over the pairs of rows j < k of one variable's numeric columns
# z. When more than half of the pairs are tied, that median is 0 and the
# kernel would be 0 between any two distinct rows; the median over the pairs
# that differ is taken instead. A variable that never varies has a kernel of
# 1 whatever its bandwidth, and gets h = 1. The distances are taken on z
# brought to a largest magnitude in [1, 2) by an exact power of two, so that
# they neither overflow nor underflow at any scale.
#
# z: the numeric columns alone, side by side; sizes: how many of them each
# variable has; bandwidth: "median" or one per variable; names: the
# variables' labels, for errors. Returns the standardized columns (data),
# the columns divided by their variable's bandwidth (scaled), the bandwidths
# (h), whether each column varies, and each variable's spread: twice the
# sum over its columns of their variances in units of its bandwidth, the
# mean squared distance between rows that both the Gaussian and the Laplace
# kernel's departure from 1 follow, and its root for the exponential kernel
# exp(-|d| / h), which departs from 1 by about the distance (`kernel`: each
# variable's).
numeric_columns <- function(z, sizes, standardize, bandwidth, names, kernel,
                            call) {
  median <- identical(bandwidth, "median")
  if (!median && anyNA(bandwidth)) {
    return(partly_median_columns(z, sizes, standardize, bandwidth, names,
                                 kernel, call))
  }
  done <- .Call(numeric_columns_cpp, z, sizes, standardize,
                if (median) NULL else bandwidth)
  failed <- done$failed
  if (!is.null(failed)) {
    v <- failed[[1]]
    if (median) {
      abort(sprintf(paste(
        "the median-heuristic bandwidth of %s, the median distance between",
        "its rows, is %.3g x 2^%d, beyond the largest double (%.3g). Use",
        "standardize = TRUE, or divide its values by a power of ten first."),
        names[v], failed[[2]], as.integer(failed[[3]]),
        .Machine$double.xmax), call)
    }
    abort(sprintf(paste(
      "bandwidth %g is too small for the values of %s: divided by it,",
      "they overflow. Choose a larger bandwidth or bandwidth = \"median\"."),
      bandwidth[v], names[v]), call)
  }
  exponential <- kernel == "exponential"
  if (any(exponential)) {
    done$spread[exponential] <- sqrt(done$spread[exponential])
  }
  done
}

# numeric_columns() where some variables are given bandwidths and the others
# (NA) keep the median heuristic: each group in its own call, since
# standardizing and the bandwidths are column by column and variable by
# variable, and their results put back in the variables' order.
partly_median_columns <- function(z, sizes, standardize, bandwidth, names,
                                  kernel, call) {
  by_median <- is.na(bandwidth)
  owner <- rep(seq_along(sizes), sizes)
  parts <- lapply(c(TRUE, FALSE), function(median) {
    v <- by_median == median
    numeric_columns(z[, v[owner], drop = FALSE], sizes[v], standardize,
                    if (median) "median" else bandwidth[v], names[v],
                    kernel[v], call)
  })
  columns <- list(by_median[owner], !by_median[owner])
  done <- list(data = z, scaled = z, h = numeric(length(sizes)),
               varying = logical(ncol(z)), spread = numeric(length(sizes)))
  for (k in 1:2) {
    v <- if (k == 1) by_median else !by_median
    done$data[, columns[[k]]] <- parts[[k]]$data
    done$scaled[, columns[[k]]] <- parts[[k]]$scaled
    done$varying[columns[[k]]] <- parts[[k]]$varying
    done$h[v] <- parts[[k]]$h
    done$spread[v] <- parts[[k]]$spread
  }
  done
}

# prepare_variables() for the most common data, every column numeric and
# every variable with a numeric kernel.
prepare_numeric <- function(variables, kernels, bandwidth, standardize,
                            call) {
  sizes <- variables$sizes
  names <- variables$names
  median <- identical(bandwidth, "median")
  done <- numeric_columns(variables$data, sizes, standardize, bandwidth,
                          names, kernels$numeric, call)
  varying <- varying_column <- done$varying
  if (length(varying_column) > length(sizes)) {
    first <- cumsum(sizes) - sizes
    varying <- vapply(seq_along(sizes), function(v) {
      any(varying_column[first[v] + seq_len(sizes[v])])
    }, logical(1))
  }
  new_prepared(data = done$data, scaled = done$scaled, sizes = sizes,
               names = names, kernel = kernels$label,
               column_kernel = rep(kernels$numeric, sizes), grams = list(),
               varying = varying, bandwidth = done$h, median = median,
               exact = exact_applies(sizes, kernels$label, median, done$h),
               partly_median = !median && anyNA(bandwidth),
               rows = variables$rows, spread = done$spread)
}
