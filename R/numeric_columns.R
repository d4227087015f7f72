# prepare_variables() for the most common data, every column numeric and
# every variable with a numeric kernel, in one compiled call: the columns'
# ranges, standardizing, the median heuristic (or the given bandwidths) and
# the spreads, which in R cost several calls per column, far more than the
# pass itself on a few hundred rows. The doubles are those the R code gives
# (tools/same_results.R compares them), and so are the errors.
prepare_numeric <- function(variables, kernels, bandwidth, standardize,
                            call) {
  sizes <- variables$sizes
  names <- variables$names
  median <- identical(bandwidth, "median")
  done <- .Call(numeric_columns_cpp, variables$data, sizes, standardize,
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
  varying <- varying_column <- done$varying
  if (length(varying_column) > length(sizes)) {
    first <- cumsum(sizes) - sizes
    varying <- vapply(seq_along(sizes), function(v) {
      any(varying_column[first[v] + seq_len(sizes[v])])
    }, logical(1))
  }
  h <- done$h
  kernel <- kernels$label
  exact <- all(sizes == 1L) && all(kernel == kernel[[1]]) && !median &&
    all(h == 1)
  names(kernel) <- names(h) <- names
  # exp(-|d| / h) departs from 1 by about the distance, not its square.
  spread <- done$spread
  exponential <- kernels$numeric == "exponential"
  spread[exponential] <- sqrt(spread[exponential])
  list(data = done$data, scaled = done$scaled, sizes = sizes, names = names,
       kernel = kernel, engine_kernel = rep(kernels$numeric, sizes),
       varying = varying, bandwidth = h, median = median, exact = exact,
       rows = variables$rows, spread = spread)
}
