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

is_plain_column <- function(v) {
  is.atomic(v) && is.null(dim(v)) && (is.numeric(v) || is.logical(v))
}

# x as an n-by-p double matrix, after checking that every column holds
# numbers, that no value is missing or infinite and that there are two rows.
column_matrix <- function(x, call) {
  if (is.data.frame(x)) {
    for (l in seq_along(x)) {
      if (!is_plain_column(x[[l]])) {
        abort(sprintf(paste(
          "%s of x is %s; columns must be numeric, integer or logical.",
          "Drop it or convert it, e.g. with as.numeric()."),
          column_label(x, l), describe_type(x[[l]])), call)
      }
    }
    m <- matrix(as.numeric(unlist(x, use.names = FALSE)),
                nrow = nrow(x), ncol = ncol(x),
                dimnames = list(NULL, names(x)))
  } else if (is.matrix(x)) {
    if (!(is.numeric(x) || is.logical(x))) {
      abort(sprintf(paste(
        "x is a matrix %s, so every column, from %s on, is unusable;",
        "x must be a numeric, integer or logical matrix or a data frame",
        "of such columns."),
        describe_type(as.vector(x[0])), column_label(x, 1)), call)
    }
    m <- x
    storage.mode(m) <- "double"
  } else {
    abort(sprintf(paste(
      "x must be a matrix or a data frame, not %s; for a single variable",
      "use matrix(x)."), describe_type(x)), call)
  }

  if (ncol(m) < 1) abort("x has no columns.", call)
  if (nrow(m) < 2) {
    abort(sprintf("x has %d row%s; W needs at least two.", nrow(m),
                  if (nrow(m) == 1) "" else "s"), call)
  }
  missing_rows <- sum(rowSums(is.na(m)) > 0)
  if (missing_rows > 0) {
    abort(sprintf(paste(
      "x has missing values in %d of its %d rows; remove those rows first,",
      "e.g. with na.omit(x)."), missing_rows, nrow(m)), call)
  }
  infinite_rows <- sum(rowSums(is.infinite(m)) > 0)
  if (infinite_rows > 0) {
    abort(sprintf(paste(
      "x has infinite values in %d of its %d rows; remove or replace them",
      "first."), infinite_rows, nrow(m)), call)
  }
  m
}

# Which columns of x hold more than one value.
varying_columns <- function(x) apply(x, 2, function(v) any(v != v[1]))

# Columns centred by their means and divided by sd(); a constant column has
# nothing to scale (and an sd of 0), so it is only centred.
standardize_columns <- function(x) {
  spread <- apply(x, 2, stats::sd)
  spread[!varying_columns(x)] <- 1
  z <- scale(x, center = colMeans(x), scale = spread)
  attributes(z) <- list(dim = dim(x), dimnames = dimnames(x))
  z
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

kernel_function <- function(kernel) {
  switch(kernel,
         gaussian = function(d) exp(-(d * d)),
         laplace = function(d) 1 / (d * d + 1))
}
