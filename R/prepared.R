# Prepared variables, the one kind of object every routine hands the engine:
# the data (standardized when asked) and the scaled columns the kernels see,
# the variables' sizes, names, kernels and bandwidths, whether each varies,
# and each one's spread (see flatness()). The columns' kernels are always
# list(a name per column, the Gram matrices in order), a form the engine
# takes with or without Gram matrices, so that nothing has to ask which form
# it holds. `exact` says whether W may come from the exact routine (see
# exact_applies()).
new_prepared <- function(data, scaled, sizes, names, kernel, column_kernel,
                         grams, varying, bandwidth, median, exact,
                         partly_median, rows, spread) {
  prepared <- check_prepared(list(
    data = data, scaled = scaled, sizes = sizes, names = names,
    kernel = kernel,
    # No Gram matrix is list(), whatever names the filter that found none
    # left on it.
    engine_kernel = list(column_kernel, if (length(grams) > 0) grams else list()),
    varying = varying, bandwidth = bandwidth,
    median = median, exact = exact, partly_median = partly_median,
    rows = rows, spread = spread))
  names(prepared$kernel) <- names(prepared$bandwidth) <- names
  prepared
}

# The constructor's checks, run again by every operation that makes new
# prepared variables from old ones: a malformed object is an internal error,
# caught where it is made rather than deep in the engine.
check_prepared <- function(prepared) {
  V <- length(prepared$sizes)
  n <- nrow(prepared$scaled)
  columns <- ncol(prepared$scaled)
  flag <- function(x) is.logical(x) && length(x) == 1 && !is.na(x)
  kernels <- column_kernels(prepared)
  grams <- prepared$engine_kernel[[2]]
  stopifnot(
    is.integer(prepared$sizes), V >= 1, all(prepared$sizes >= 1L),
    is.double(prepared$scaled), is.matrix(prepared$scaled),
    is.double(prepared$data), identical(dim(prepared$data), dim(prepared$scaled)),
    columns == sum(prepared$sizes),
    is.character(prepared$names), length(prepared$names) == V,
    is.character(prepared$kernel), length(prepared$kernel) == V,
    is.list(prepared$engine_kernel), length(prepared$engine_kernel) == 2,
    is.character(kernels), length(kernels) == columns,
    is.list(grams), length(grams) == sum(kernels == "gram"),
    all(vapply(grams, function(K) {
      is.double(K) && identical(dim(K), c(n, n))
    }, logical(1))),
    is.logical(prepared$varying), length(prepared$varying) == V,
    !anyNA(prepared$varying),
    is.double(prepared$bandwidth), length(prepared$bandwidth) == V,
    is.double(prepared$spread), length(prepared$spread) == V,
    flag(prepared$median), flag(prepared$exact), flag(prepared$partly_median))
  prepared
}

# Whether W of these variables is the exact routine's: every variable one
# numeric column of one kernel at bandwidth 1.
exact_applies <- function(sizes, kernel, median, bandwidth) {
  !median && all(sizes == 1L) && all(kernel == kernel[[1]]) &&
    kernel[[1]] %in% c("gaussian", "laplace") && all(bandwidth == 1)
}

# Each column's kernel name ("gram" for a Gram matrix's column).
column_kernels <- function(prepared) {
  prepared$engine_kernel[[1]]
}

# Prepared variables at `multiple` times their bandwidths: numeric columns
# divided by it, the spread (for flatness()) shrunk with the kernel, and W
# never the exact routine's, whose data keep the bandwidths given.
at_multiple <- function(prepared, multiple) {
  if (multiple == 1) return(prepared)
  at_multiples(prepared, rep(multiple, length(prepared$sizes)))
}

# The same with each variable at its own multiple.
at_multiples <- function(prepared, multiples) {
  columns <- numeric_kernel_columns(prepared)
  by_column <- rep(multiples, prepared$sizes)
  prepared$scaled[, columns$numeric] <-
    sweep(prepared$scaled[, columns$numeric, drop = FALSE], 2,
          by_column[columns$numeric], "/")
  prepared$bandwidth <- prepared$bandwidth * multiples
  exponential <- prepared$kernel %in% c("exponential", "exponential and discrete")
  prepared$spread <- ifelse(exponential, prepared$spread / multiples,
                            prepared$spread / multiples^2)
  prepared$exact <- FALSE
  check_prepared(prepared)
}

# One pass of the engine (engine_pass()), its kernel averages a, b and c
# named `averages` as the map's pass names them.
kernel_pass <- function(prepared, averages, base, threads, workers = NULL,
                        call = NULL, progress = FALSE) {
  pass <- engine_pass(prepared, averages, base, threads, workers, call,
                      progress)
  names(pass)[names(pass) == "moments"] <- "averages"
  pass
}
