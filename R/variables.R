# The data of w_stat() and w_test() as variables. A variable is a group of
# columns: each column of a matrix or data frame given alone, or each element
# of a list, or each of x and y. Columns are checked one variable at a time,
# then the variables together for their rows.

# One variable as a double matrix of its columns. Objects with two
# dimensions that are not base matrices (a Matrix from the Matrix package,
# for one) are taken through as.matrix().
variable_matrix <- function(v, label, call, by_column = FALSE,
                            expression = label) {
  refuse_table(v, label, call)
  if (!is.data.frame(v) && !is.matrix(v) && length(dim(v)) == 2) {
    dense <- tryCatch(as.matrix(v), error = function(e) NULL)
    if (is.matrix(dense)) v <- dense
  }
  if (length(dim(v)) == 1 && !is.data.frame(v)) v <- as.vector(v)
  if (is.data.frame(v)) {
    lengths_found <- vapply(v, NROW, integer(1))
    if (any(lengths_found != nrow(v))) {
      abort(sprintf(paste(
        "%s is a damaged data frame: it has %d row names, and its columns",
        "hold %s values. Rebuild it, e.g. with data.frame(as.list(%s))",
        "after mending its columns' lengths."), label, nrow(v),
        paste(unique(lengths_found), collapse = ", "), label), call)
    }
    for (l in seq_along(v)) {
      if (!is_plain_column(v[[l]])) {
        abort(sprintf(paste(
          "%s of %s is %s; columns must be numeric, integer or logical. %s"),
          column_label(v, l), label, describe_type(v[[l]]),
          column_advice(v[[l]], list(frame = v, l = l, expression = expression,
                                     by_column = by_column))), call)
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
bind_variables <- function(parts, labels, keep_advice, call) {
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
      "those rows from every variable first, e.g. %s."), missing_rows,
      nrow(m), keep_advice), call)
  }
  infinite_rows <- sum(rowSums(is.infinite(m)) > 0)
  if (infinite_rows > 0) {
    abort(sprintf(paste(
      "the variables have infinite values in %d of their %d rows; remove or",
      "replace them first."), infinite_rows, nrow(m)), call)
  }
  m
}

# How to keep the complete rows of variables: by their expressions when the
# user wrote each one (`labels`), otherwise for the list as a whole.
keep_advice <- function(variables, labels, list_label) {
  if (is.null(labels)) {
    return(sprintf(paste(
      "keep <- do.call(complete.cases, unname(%s)); %s <- lapply(%s,",
      "function(v) if (is.null(dim(v))) v[keep] else v[keep, , drop = FALSE])"),
      list_label, list_label, list_label))
  }
  each <- ifelse(vapply(variables, function(v) length(dim(v)) < 2, logical(1)),
                 sprintf("%s[keep]", labels), sprintf("%s[keep, ]", labels))
  sprintf("keep <- complete.cases(%s), then %s",
          paste(labels, collapse = ", "), paste(each, collapse = ", "))
}

# x (and y) as list(data = n-by-p double matrix, sizes = columns of each
# variable, names = a label for each variable). `labels` has the expressions
# the user gave: x, y, and the elements of x when x was written as list(...).
as_variables <- function(x, y, labels, call) {
  if (!is.null(y)) {
    if (is.character(y) && length(y) == 1 &&
        tolower(y) %in% c("gaussian", "laplace")) {
      abort(sprintf(paste(
        "y is \"%s\", a kernel's name; choose the kernel with",
        "kernel = \"%s\". y is a second variable, as in w_test(x, y)."),
        y, tolower(y)), call)
    }
    if (is.list(x) && !is.data.frame(x)) {
      together <- if (!is.null(labels$elements)) {
        sprintf("list(%s, %s)", paste(labels$elements, collapse = ", "),
                labels$y)
      } else sprintf("c(%s, list(%s))", labels$x, labels$y)
      abort(sprintf(paste(
        "x is a list of variables and y is given as well; pass all the",
        "variables in one list: %s."), together), call)
    }
    names <- c(labels$x, labels$y)
    given <- list(x, y)
    parts <- list(variable_matrix(x, names[1], call),
                  variable_matrix(y, names[2], call))
    advice <- keep_advice(given, names)
  } else if (is.list(x) && !is.data.frame(x)) {
    if (length(x) == 0) abort("x is an empty list; give it variables.", call)
    given <- names(x)
    written <- labels$elements
    names <- if (length(written) == length(x)) written else
      sprintf("%s[[%d]]", labels$x, seq_along(x))
    if (!is.null(given)) names[nzchar(given)] <- given[nzchar(given)]
    parts <- Map(function(v, label, expression) {
      variable_matrix(v, label, call, expression = expression)
    }, x, names, if (length(written) == length(x)) written else names)
    advice <- keep_advice(x, if (length(written) == length(x)) written,
                          labels$x)
  } else {
    m <- column_matrix(x, call, labels$x)
    names <- colnames(m)
    if (is.null(names)) names <- character(ncol(m))
    unnamed <- is.na(names) | !nzchar(names)
    names[unnamed] <- sprintf("column %d", which(unnamed))
    return(list(data = unname(m), sizes = rep(1L, ncol(m)), names = names))
  }
  list(data = unname(bind_variables(parts, names, advice, call)),
       sizes = vapply(parts, ncol, integer(1)), names = names)
}

# Which columns of the data belong to variable v.
variable_columns <- function(sizes, v) {
  sum(sizes[seq_len(v - 1)]) + seq_len(sizes[v])
}
