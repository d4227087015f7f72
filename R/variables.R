# The data of w_stat() and w_test() as variables. A variable is a group of
# columns: each column of a matrix or data frame given alone, or each element
# of a list, or each of x and y; or a Gram matrix (see gram()). Columns are
# read one variable at a time (columns.R), then the variables together for
# their rows.

# The variables' columns side by side, once every variable has the same
# number of rows; then the rows that na.action keeps, at least two, with no
# missing or infinite value left. `parts` are what read_variable() gives,
# one for each variable, or one for all when x is read column by column.
# Returns the data (n-by-p double matrix), each column's kind ("numeric",
# "discrete" or "gram"), the Gram matrices by variable (NULL for the
# others), and the rows used and dropped. Data without missing or infinite
# values, the usual case, are checked without a copy of them.
bind_variables <- function(parts, sizes, labels, by_column, na_action, call) {
  rows <- if (length(parts) == 1) nrow(parts[[1]]$data)
          else vapply(parts, function(p) nrow(p$data), integer(1))
  if (any(rows != rows[1])) {
    abort(sprintf(paste(
      "the variables must have the same number of rows (observations), and",
      "they have %s."), paste(sprintf("%s: %d", labels, rows),
                              collapse = ", ")), call)
  }
  empty <- sizes == 0
  if (any(empty)) {
    abort(sprintf("%s has no columns.", labels[which(empty)[1]]), call)
  }
  subject <- if (by_column) "x has" else "the variables have"
  their <- if (by_column) "its" else "their"
  few_rows <- function(n) {
    abort(sprintf("%s %d row%s; W needs at least two.", subject, n,
                  if (n == 1) "" else "s"), call)
  }
  n <- unname(rows[1])
  if (n < 2) few_rows(n)
  m <- if (length(parts) == 1) parts[[1]]$data
       else do.call(cbind, lapply(parts, `[[`, "data"))
  grams <- if (by_column) vector("list", length(sizes))
           else lapply(parts, `[[`, "gram")
  kept <- seq_len(n)
  if (anyNA(m)) {
    na <- is.na(m)
    missing <- vapply(seq_along(sizes), function(v) {
      rowSums(na[, variable_columns(sizes, v), drop = FALSE]) > 0
    }, logical(n))
    kept <- rows_kept(matrix(missing, n), na_action, subject, their, call)
  }
  gram_column <- if (by_column) logical(sum(sizes))
                 else rep(!vapply(grams, is.null, logical(1)), sizes)
  if (length(kept) < n) {
    m <- m[kept, , drop = FALSE]
    m[, gram_column] <- seq_along(kept) - 1
    grams <- lapply(grams, function(K) if (!is.null(K)) K[kept, kept])
    if (length(kept) < 2) few_rows(length(kept))
  }
  if (!is.finite(min(m)) || !is.finite(max(m))) {
    infinite_rows <- sum(rowSums(is.infinite(m)) > 0)
    if (infinite_rows > 0) {
      abort(sprintf(paste(
        "%s infinite values in %d of %s %d rows; remove or replace them",
        "first."), subject, infinite_rows, their, nrow(m)), call)
    }
  }
  discrete <- if (length(parts) == 1) parts[[1]]$discrete
              else unlist(lapply(parts, `[[`, "discrete"))
  kind <- rep("numeric", length(gram_column))
  kind[discrete] <- "discrete"
  kind[gram_column] <- "gram"
  list(data = unname(m), kind = kind, grams = grams,
       rows = c(used = length(kept), dropped = n - length(kept)))
}

check_na_action <- function(na_action, call) {
  if (is.character(na_action) && length(na_action) == 1 && !is.na(na_action)) {
    found <- tryCatch(match.fun(na_action), error = function(e) NULL)
    if (!is.null(found)) return(found)
  }
  if (!is.function(na_action)) {
    abort(paste("na.action must be a function such as na.fail or na.omit,",
                "or its name."), call)
  }
  na_action
}

# The rows that na.action keeps, given which rows of which variables have
# missing values. na.fail's refusal says how many rows and what to do; any
# other na.action gets a data frame with the missing values and keeps the
# rows whose names it returns, as model.frame() lets it.
rows_kept <- function(missing, na_action, subject, their, call) {
  n <- nrow(missing)
  incomplete <- rowSums(missing) > 0
  if (!any(incomplete)) return(seq_len(n))
  if (identical(na_action, stats::na.fail)) {
    abort(sprintf(paste(
      "%s missing values in %d of %s %d rows; give na.action = na.omit to",
      "drop those rows (e.g. with %s(..., na.action = na.omit)), or",
      "remove or impute them first."), subject, sum(incomplete), their, n,
      called_name(call)), call)
  }
  frame <- as.data.frame(ifelse(missing, NA_real_, 0))
  names(frame) <- sprintf("v%d", seq_len(ncol(frame)))
  row.names(frame) <- seq_len(n)
  returned <- na_action(frame)
  kept <- suppressWarnings(as.integer(row.names(returned)))
  if (!is.data.frame(returned) || anyNA(kept) || any(kept < 1 | kept > n) ||
      anyDuplicated(kept)) {
    abort(paste("na.action must return the rows of the data frame it is",
                "given that it keeps, as na.omit() does."), call)
  }
  left <- sum(incomplete[kept])
  if (left > 0) {
    abort(sprintf(paste(
      "%s missing values in %d of %s %d rows after na.action; W can't use",
      "them: give na.action = na.omit to drop those rows."), subject, left,
      their, length(kept)), call)
  }
  kept
}

# x (and y) as list(data = n-by-p double matrix, sizes = columns of each
# variable, names = a label for each variable, kind = each column's kind,
# grams = each variable's Gram matrix or NULL, rows = rows used and dropped).
# `labels` has the expressions the user gave: x, y, and the elements of x when
# x was written as list(...).
as_variables <- function(x, y, labels, na_action, call) {
  if (is.null(y)) {
    plain <- plain_columns(x)
    if (!is.null(plain)) return(plain)
  }
  by_column <- FALSE
  if (!is.null(y)) {
    if (is.character(y) && length(y) == 1 &&
        tolower(y) %in% c(kernel_names, "discrete")) {
      abort(sprintf(paste(
        "y is \"%s\", a kernel's name; choose the kernel with",
        "kernel = \"%s\". y is a second variable, as in %s(x, y)."),
        y, tolower(y), called_name(call)), call)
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
    parts <- list(read_variable(x, names[1], call),
                  read_variable(y, names[2], call))
  } else if (is.list(x) && !is.data.frame(x)) {
    if (length(x) == 0) abort("x is an empty list; give it variables.", call)
    given <- names(x)
    written <- labels$elements
    names <- if (length(written) == length(x)) written else
      sprintf("%s[[%d]]", labels$x, seq_along(x))
    if (!is.null(given)) names[nzchar(given)] <- given[nzchar(given)]
    parts <- Map(function(v, label) read_variable(v, label, call), x, names)
  } else {
    by_column <- TRUE
    if (inherits(x, "bexil_gram")) {
      abort(sprintf(paste(
        "x is one Gram matrix, a single variable; give it with the others in",
        "a list, as in %s(list(gram(K), y)), or as %s(gram(K), y)."),
        called_name(call), called_name(call)), call)
    }
    refuse_table(x, "x", call)
    if (!is.data.frame(x) && length(dim(x)) != 2) {
      abort(sprintf(paste(
        "x must be a matrix, a data frame or a list of variables, not %s;",
        "a vector is a single variable: give a second one as y, as in",
        "%s(x, y)."), describe_type(x), called_name(call)), call)
    }
    whole <- read_variable(x, "x", call)
    if (ncol(whole$data) < 1) abort("x has no columns.", call)
    names <- whole$names
    if (is.null(names)) names <- character(ncol(whole$data))
    unnamed <- is.na(names) | !nzchar(names)
    names[unnamed] <- sprintf("column %d", which(unnamed))
    parts <- list(whole)
  }
  sizes <- if (by_column) rep(1L, ncol(parts[[1]]$data))
           else vapply(parts, function(p) ncol(p$data), integer(1))
  bound <- bind_variables(parts, sizes, names, by_column, na_action, call)
  c(bound, list(sizes = sizes, names = unname(names), by_column = by_column))
}

# Which columns of the data belong to variable v.
variable_columns <- function(sizes, v) {
  sum(sizes[seq_len(v - 1)]) + seq_len(sizes[v])
}

# The labels of unnamed columns, made once for the usual widths.
column_labels <- paste("column", seq_len(64))

# The most common data, a double matrix without a class, of at least two rows
# and only finite values, as the general path of as_variables() reads it
# (each column a variable) with a few checks in place of many; NULL for any
# other data, which the general path reads, or refuses with its message.
plain_columns <- function(x) {
  if (!is.double(x) || is.object(x)) return(NULL)
  d <- dim(x)
  # Attributes dim alone, or dim and dimnames; a sum that is not finite
  # (missing values, infinities, or a total beyond the largest double) sends
  # the data to the general path.
  given <- length(attributes(x))
  if (length(d) != 2 || d[1] < 2 || d[2] < 1 || given > 2 ||
      (given == 2 && is.null(dimnames(x))) || !is.finite(sum(x))) {
    return(NULL)
  }
  p <- d[2]
  names <- dimnames(x)[[2L]]
  if (is.null(names)) {
    names <- if (p <= length(column_labels)) column_labels[seq_len(p)]
             else paste("column", seq_len(p))
  } else {
    unnamed <- is.na(names) | !nzchar(names)
    if (any(unnamed)) names[unnamed] <- paste("column", which(unnamed))
  }
  if (given == 2) dimnames(x) <- NULL
  list(data = x, kind = rep("numeric", p), grams = vector("list", p),
       rows = c(used = d[1], dropped = 0L), sizes = rep(1L, p),
       names = names, by_column = TRUE)
}
