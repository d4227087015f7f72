# Checks of the arguments shared by w_stat() and w_test(). Errors carry the
# call of the exported function, so that R shows the user the call they made,
# not a helper's.

abort <- function(message, call) {
  stop(structure(class = c("bexil_error", "error", "condition"),
                 list(message = message, call = call)))
}

column_label <- function(x, l) {
  name <- colnames(x)[l]
  if (is.null(name) || is.na(name) || !nzchar(name)) {
    sprintf("column %d", l)
  } else {
    sprintf("column %d (\"%s\")", l, name)
  }
}

describe_type <- function(v) {
  if (is.factor(v)) return("a factor")
  if (!is.null(dim(v))) return("a matrix")
  cls <- class(v)[1]
  if (cls %in% c("character", "complex", "list", "raw")) {
    paste("of type", cls)
  } else {
    paste("of class", cls)
  }
}

# Which columns of x hold more than one value.
varying_columns <- function(x) apply(x, 2, function(v) any(v != v[1]))

# v times 2^k, exactly (barring underflow of values negligible beside the
# largest): in two steps, since 2^k alone may not be a double.
times_power_of_two <- function(v, k) {
  half <- k %/% 2
  v * 2^half * 2^(k - half)
}

# Columns centred by their means and divided by sd(), as scale() does, at
# every finite scale: each column is first brought to a largest magnitude
# between 1 and 2 by an exact power of two, so that neither sd() overflows
# (values near 1e300) nor its square underflows (values near 1e-300). A
# constant column has nothing to scale, so it only becomes 0.
standardize_columns <- function(x) {
  varying <- varying_columns(x)
  for (l in seq_len(ncol(x))) {
    v <- x[, l]
    if (!varying[l]) {
      x[, l] <- 0
      next
    }
    v <- times_power_of_two(v, -floor(log2(max(abs(v)))))
    x[, l] <- (v - mean(v)) / stats::sd(v)
  }
  x
}

check_flag <- function(value, name, call) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    abort(sprintf("%s must be TRUE or FALSE.", name), call)
  }
  value
}

check_count <- function(value, name, call) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) ||
      value < 1 || value != round(value) || value > .Machine$integer.max) {
    abort(sprintf("%s must be a whole number of at least 1.", name), call)
  }
  as.integer(value)
}

# Each .Call names its routine literally, as R CMD check's registration
# check wants.
routine_w <- function(x, kernel) {
  switch(kernel,
         gaussian = .Call(TmW_Gauss_cpp, x)$W,
         laplace = .Call(TmW_Lap_cpp, x)$W)
}
