# Kernels, bandwidths, and the data that the compiled code takes: each
# variable's numeric columns divided by its bandwidth h, so that their kernel
# is exp(-|d|^2 / h^2), exp(-|d| / h) or the product over them of
# 1 / (1 + d^2 / h^2); category codes as they are.

# The numeric kernels, as the argument `kernel` lists them.
kernel_names <- c("gaussian", "laplace", "exponential")

# "median", or one bandwidth per variable; numbers named after variables
# set those alone, the others keeping the median heuristic (NA here).
check_bandwidth <- function(bandwidth, n_variables, call, names = NULL) {
  if (identical(bandwidth, "median")) return(bandwidth)
  given <- names(bandwidth)
  if (!is.numeric(bandwidth) ||
      !(length(bandwidth) %in% c(1, n_variables) || !is.null(given)) ||
      any(!is.finite(bandwidth)) || any(bandwidth <= 0)) {
    abort(sprintf(paste(
      "bandwidth must be \"median\" or positive numbers, one for each of the",
      "%d variables or one for all, or named after the variables they set,",
      "as in bandwidth = c(age = 2) (in w_test() and w_map(), also",
      "\"multiscale\", and in w_test() \"aggregated\")."),
      n_variables), call)
  }
  if (is.null(given)) return(rep_len(as.numeric(bandwidth), n_variables))
  unknown <- setdiff(given, names)
  if (any(!nzchar(given)) || length(unknown) > 0 || anyDuplicated(given)) {
    abort(sprintf(paste(
      "bandwidth names %s; its names must be the variables' names, each",
      "once: %s."), paste(sprintf("\"%s\"", unique(c(unknown,
                                                     given[!nzchar(given)]))),
                          collapse = ", "),
      paste(names, collapse = ", ")), call)
  }
  h <- rep(NA_real_, n_variables)
  h[match(given, names)] <- as.numeric(bandwidth)
  h
}

# Each variable's kernel from the argument `kernel`: one name for every
# variable or one per variable, in order or by name (unnamed variables get
# the Gaussian kernel). Categories always take the discrete kernel; a
# numeric kernel named for a variable of categories alone is refused, since
# it would mean nothing. A Gram variable's kernel is its matrix. Returns
# each variable's kernel as printed ("gaussian", "laplace", "exponential",
# "discrete",
# "gaussian and discrete", ..., "gram") and the kernel of its numeric
# columns (NA for those without).
resolve_kernels <- function(kernel, variables, call) {
  names <- variables$names
  V <- length(names)
  # The usual call, one kernel for numeric columns alone, is answered first.
  if (is.character(kernel) && length(kernel) == 1 && !is.na(kernel) &&
      is.null(names(kernel)) && any(kernel == kernel_names) &&
      all(variables$kind == "numeric")) {
    return(list(label = rep(kernel, V), numeric = rep(kernel, V)))
  }
  allowed <- c(kernel_names, "discrete")
  # Names in any case and by their start, as match.arg() takes them.
  found <- if (is.character(kernel) && length(kernel) > 0 && !anyNA(kernel)) {
    pmatch(tolower(kernel), allowed, duplicates.ok = TRUE)
  } else NA
  if (anyNA(found)) {
    abort(sprintf(paste(
      "kernel must be \"gaussian\", \"laplace\", \"exponential\" or",
      "\"discrete\": one",
      "name for every variable, or one per variable, in order or named",
      "after the variables, as in kernel = c(age = \"laplace\"); it is %s."),
      shown_value(kernel)), call)
  }
  kernel[] <- allowed[found]
  given <- names(kernel)
  explicit <- rep(length(kernel) > 1 || !is.null(given), V)
  if (!is.null(given)) {
    unknown <- setdiff(given, names)
    if (any(!nzchar(given)) || length(unknown) > 0 || anyDuplicated(given)) {
      abort(sprintf(paste(
        "kernel names %s; its names must be the variables' names, each once:",
        "%s."), paste(sprintf("\"%s\"", unique(c(unknown, given[!nzchar(given)]))),
                      collapse = ", "),
        paste(names, collapse = ", ")), call)
    }
    chosen <- rep("gaussian", V)
    chosen[match(given, names)] <- unname(kernel)
    explicit <- names %in% given
  } else if (length(kernel) == 1) {
    chosen <- rep(kernel, V)
  } else if (length(kernel) == V) {
    chosen <- kernel
  } else {
    abort(sprintf(paste(
      "kernel has %d names for %d variables; give one for every variable,",
      "one per variable in order, or name the variables it sets."),
      length(kernel), V), call)
  }
  label <- character(V)
  numeric <- rep(NA_character_, V)
  for (v in seq_len(V)) {
    kind <- variables$kind[variable_columns(variables$sizes, v)]
    if (kind[1] == "gram") {
      label[v] <- "gram"
    } else if (chosen[v] == "discrete" || all(kind == "discrete")) {
      if (explicit[v] && chosen[v] != "discrete") {
        abort(sprintf(paste(
          "kernel gives %s the %s kernel, but it holds categories, whose",
          "kernel is \"discrete\" (1 for equal categories, 0 otherwise).",
          "Give it \"discrete\", or convert it to numbers first if its",
          "order means something."), names[v], chosen[v]), call)
      }
      label[v] <- "discrete"
    } else {
      numeric[v] <- chosen[v]
      label[v] <- if (any(kind == "discrete"))
        paste(chosen[v], "and discrete") else chosen[v]
    }
  }
  list(label = label, numeric = numeric)
}

# The variables of as_variables() ready for W: each variable's kernel,
# numeric columns standardized when asked and divided by their variable's
# bandwidth, the kernel of every column and the Gram matrices as the engine
# takes them, and whether W is the exact routine's (every variable one
# numeric column of one kernel at bandwidth 1).
prepare_variables <- function(variables, kernel, bandwidth, standardize,
                              call) {
  sizes <- variables$sizes
  V <- length(sizes)
  kernels <- resolve_kernels(kernel, variables, call)
  kind <- variables$kind
  discrete <- kernels$label == "discrete"
  if (any(discrete)) {
    for (v in which(discrete)) kind[variable_columns(sizes, v)] <- "discrete"
  }
  numeric_column <- kind == "numeric"
  bandwidth <- check_bandwidth(bandwidth, V, call, variables$names)
  if (all(numeric_column) && is.null(unlist(variables$grams))) {
    return(prepare_numeric(variables, kernels, bandwidth, standardize, call))
  }
  median <- identical(bandwidth, "median")
  z <- variables$data
  scaled <- z
  h <- rep(NA_real_, V)
  # Categories and Gram matrices are never near 1 everywhere unless they do
  # not vary, nor are variables that mix them with numeric columns.
  spread <- rep(Inf, V)
  varying_column <- logical(ncol(z))
  varying_column[!numeric_column] <-
    varying_columns(z[, !numeric_column, drop = FALSE])
  numeric <- which(!is.na(kernels$numeric))
  if (length(numeric) > 0) {
    owner <- rep(seq_len(V), sizes)
    counts <- tabulate(owner[numeric_column], V)
    done <- numeric_columns(z[, numeric_column, drop = FALSE],
                            counts[numeric], standardize,
                            if (median) bandwidth else bandwidth[numeric],
                            variables$names[numeric],
                            kernels$numeric[numeric], call)
    if (standardize) z[, numeric_column] <- done$data
    scaled[, numeric_column] <- done$scaled
    varying_column[numeric_column] <- done$varying
    h[numeric] <- done$h
    all_numeric <- counts[numeric] == sizes[numeric]
    spread[numeric[all_numeric]] <- done$spread[all_numeric]
  }
  column_kernel <- kind
  column_kernel[numeric_column] <- rep(kernels$numeric, sizes)[numeric_column]
  varying <- vapply(seq_len(V), function(v) {
    K <- variables$grams[[v]]
    if (!is.null(K)) return(any(K != 1))
    any(varying_column[variable_columns(sizes, v)])
  }, logical(1))
  new_prepared(data = z, scaled = scaled, sizes = sizes,
               names = variables$names, kernel = kernels$label,
               column_kernel = column_kernel,
               grams = Filter(Negate(is.null), variables$grams),
               varying = varying, bandwidth = h, median = median,
               exact = exact_applies(sizes, kernels$label, median, h),
               partly_median = !median && anyNA(bandwidth[numeric]),
               rows = variables$rows, spread = spread)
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
  spread_flatness(nrow(prepared$scaled), prepared$varying, prepared$spread)
}

# flatness() of a map's row, `first` against the variables `others`
# together: the product of their kernels departs from 1 by about the sum of
# their departures, and varies when one of them does.
row_flatness <- function(prepared, first, others) {
  spread_flatness(nrow(prepared$scaled),
                  c(prepared$varying[first], any(prepared$varying[others])),
                  c(prepared$spread[first], sum(prepared$spread[others])))
}

# flatness() from the rows and, for each variable, whether it varies and its
# spread.
spread_flatness <- function(n, varying, spread) {
  spread <- spread[varying]
  largest <- which.max(spread)
  second <- if (length(spread) >= 2) max(spread[-largest])
  # A spread of 0 (values too small for their variance to be a double)
  # leaves that kernel 1 exactly, however wide the largest spread.
  product <- if (length(spread) < 2) Inf else if (second == 0) 0 else
    spread[[largest]] * second
  rounding <- 4 * n^1.5 * .Machine$double.eps
  list(varying = sum(varying), product = product,
       flat = n * product < rounding, rounding = rounding)
}

# The bandwidths against the distances between rows, for an error message.
describe_flat <- function(prepared) {
  numeric <- !is.na(prepared$bandwidth)
  rms <- sqrt(prepared$spread) * prepared$bandwidth
  each <- sprintf("%s: bandwidth %s, root mean squared distance %s",
                  prepared$names, format(prepared$bandwidth, digits = 3),
                  format(rms, digits = 3))[numeric]
  paste(utils::head(each, 4), collapse = "; ")
}

flat_message <- function(prepared, what) {
  sprintf(paste(
    "the bandwidths are far above the spread of the values (%s): every",
    "kernel value is 1 to within rounding, so %s. Use bandwidth = \"median\"",
    "or bandwidths near those distances."), describe_flat(prepared), what)
}
