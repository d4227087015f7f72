# The data of w_stat() and w_test() as variables. A variable is a group of
# columns: each column of a matrix or data frame given alone, or each element
# of a list, or each of x and y. Columns are checked one variable at a time,
# then the variables together for their rows.

# One variable as a double matrix of its columns. Objects with two
# dimensions that are not base matrices (a Matrix from the Matrix package,
# for one) are taken through as.matrix().
variable_matrix <- function(v, label, call) {
  if (!is.data.frame(v) && !is.matrix(v) && length(dim(v)) == 2) {
    dense <- tryCatch(as.matrix(v), error = function(e) NULL)
    if (is.matrix(dense)) v <- dense
  }
  if (is.data.frame(v)) {
    for (l in seq_along(v)) {
      if (!is_plain_column(v[[l]])) {
        abort(sprintf(paste(
          "%s of %s is %s; columns must be numeric, integer or logical. %s"),
          column_label(v, l), label, describe_type(v[[l]]),
          column_advice(v[[l]])), call)
      }
    }
    return(matrix(as.numeric(unlist(v, use.names = FALSE)), nrow(v), ncol(v),
                  dimnames = list(NULL, names(v))))
  }
  if (is.matrix(v)) {
    if (!(is.numeric(v) || is.logical(v))) {
      abort(sprintf(paste(
        "%s is a matrix %s, so every column, from %s on, is unusable; it",
        "must be a numeric, integer or logical matrix or a data frame of",
        "such columns. %s"), label, describe_type(as.vector(v[0])),
        column_label(v, 1), column_advice(as.vector(v))), call)
    }
    storage.mode(v) <- "double"
    return(v)
  }
  if (is_plain_column(v)) return(matrix(as.numeric(v), ncol = 1))
  abort(sprintf(paste(
    "%s is %s; a variable must be a numeric, integer or logical vector,",
    "matrix or data frame. %s"), label, describe_type(v), column_advice(v)),
    call)
}

# The variables' columns side by side, once every variable has the same
# number of rows, at least two, and no missing or infinite value.
bind_variables <- function(parts, labels, call) {
  rows <- vapply(parts, nrow, integer(1))
  if (any(rows != rows[1])) {
    abort(sprintf(paste(
      "the variables must have the same number of rows (observations), and",
      "they have %s."), paste(sprintf("%s: %d", labels, rows),
                              collapse = ", ")), call)
  }
  empty <- vapply(parts, ncol, integer(1)) == 0
  if (any(empty)) {
    abort(sprintf("%s has no columns.", labels[which(empty)[1]]), call)
  }
  if (rows[1] < 2) {
    abort(sprintf("the variables have %d row%s; W needs at least two.",
                  rows[1], if (rows[1] == 1) "" else "s"), call)
  }
  m <- do.call(cbind, unname(parts))
  missing_rows <- sum(rowSums(is.na(m)) > 0)
  if (missing_rows > 0) {
    abort(sprintf(paste(
      "the variables have missing values in %d of their %d rows; remove",
      "those rows from every variable first, e.g. keep <- complete.cases(%s)",
      "and then each variable[keep, ]."), missing_rows, nrow(m),
      paste(labels, collapse = ", ")), call)
  }
  infinite_rows <- sum(rowSums(is.infinite(m)) > 0)
  if (infinite_rows > 0) {
    abort(sprintf(paste(
      "the variables have infinite values in %d of their %d rows; remove or",
      "replace them first."), infinite_rows, nrow(m)), call)
  }
  m
}

# x (and y) as list(data = n-by-p double matrix, sizes = columns of each
# variable, names = a label for each variable). x_label and y_label are the
# expressions the user gave.
as_variables <- function(x, y, x_label, y_label, call) {
  if (!is.null(y)) {
    if (is.character(y) && length(y) == 1 && y %in% c("gaussian", "laplace")) {
      abort(sprintf(paste(
        "y is \"%s\", a kernel's name; choose the kernel with",
        "kernel = \"%s\". y is a second variable, as in w_test(x, y)."),
        y, y), call)
    }
    labels <- c(x_label, y_label)
    parts <- list(variable_matrix(x, labels[1], call),
                  variable_matrix(y, labels[2], call))
  } else if (is.list(x) && !is.data.frame(x)) {
    if (length(x) == 0) abort("x is an empty list; give it variables.", call)
    given <- names(x)
    labels <- sprintf("%s[[%d]]", x_label, seq_along(x))
    if (!is.null(given)) labels[nzchar(given)] <- given[nzchar(given)]
    parts <- Map(function(v, label) variable_matrix(v, label, call), x, labels)
  } else {
    m <- column_matrix(x, call)
    labels <- colnames(m)
    if (is.null(labels)) labels <- character(ncol(m))
    unnamed <- is.na(labels) | !nzchar(labels)
    labels[unnamed] <- sprintf("column %d", which(unnamed))
    return(list(data = unname(m), sizes = rep(1L, ncol(m)), names = labels))
  }
  list(data = unname(bind_variables(parts, labels, call)),
       sizes = vapply(parts, ncol, integer(1)), names = labels)
}

# Which columns of the data belong to variable v.
variable_columns <- function(sizes, v) {
  sum(sizes[seq_len(v - 1)]) + seq_len(sizes[v])
}
