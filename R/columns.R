# What each column of a variable holds, as the engine reads it: numbers, or
# categories as whole-number codes compared for equality. Missing values stay
# NA here; na.action decides about them once every variable is read.

is_time_column <- function(v) {
  inherits(v, c("Date", "POSIXt", "difftime"))
}

is_number_column <- function(v) {
  is.atomic(v) && (is.numeric(v) || is.logical(v) || is_time_column(v)) &&
    !is.factor(v)
}

is_category_column <- function(v) is.factor(v) || is.character(v)

# Codes 1, 2, ... in order of first appearance, NA for NA: only equality of
# codes counts, so levels never used and the order of the levels do not
# matter.
category_codes <- function(v) {
  v <- as.character(v)
  as.numeric(match(v, unique(v[!is.na(v)])))
}

# Text that reads as numbers is far more often numbers read as text than
# category labels: it is refused rather than taken as categories. So is text
# of which most values (more than half of those not missing) read as
# numbers: the others are then most likely codes for missing values ("n/a",
# "-"), which would turn the column into a category of nearly one level per
# value.
numbers_as_text <- function(v) {
  if (!is.character(v)) return(FALSE)
  given <- v[!is.na(v)]
  length(given) > 0 &&
    2 * sum(!is.na(suppressWarnings(as.numeric(given)))) > length(given)
}

# Why a column can't be a variable, and what to do instead.
refusal_advice <- function(v) {
  if (numbers_as_text(v)) {
    given <- v[!is.na(v)]
    others <- unique(given[is.na(suppressWarnings(as.numeric(given)))])
    if (length(others) == 0) {
      return(paste("It holds numbers written as text: convert it with",
                   "as.numeric(), or with factor() if they are category",
                   "codes."))
    }
    quoted <- paste(encodeString(utils::head(others, 5), quote = "\""),
                    collapse = ", ")
    shown <- if (length(others) > 5) {
      sprintf("%s and %d more", quoted, length(others) - 5)
    } else quoted
    return(sprintf(paste(
      "It holds numbers written as text, and %s, which %s not. If %s",
      "missing values, make them NA (na.strings = c(%s) when reading the",
      "file, or v[v %%in%% c(%s)] <- NA) and convert the column with",
      "as.numeric(); if the column holds categories, convert it with",
      "factor()."), shown, if (length(others) == 1) "is" else "are",
      if (length(others) == 1) "it stands for" else "they stand for",
      quoted, quoted))
  }
  if (is.complex(v)) {
    return(paste("Give its parts as numeric columns instead, e.g. Re(v) and",
                 "Im(v), or Mod(v)."))
  }
  if (is.raw(v)) return("Convert it to numbers with as.integer().")
  if (is.list(v)) {
    return(paste("A list column holds objects, not values: compute a kernel",
                 "matrix between the rows and give it with gram(), or unlist",
                 "the column."))
  }
  "Convert it to numbers, or to a factor for categories."
}

# One column as list(values = doubles, discrete = whether they are category
# codes), or NULL when it holds neither numbers nor categories.
read_column <- function(v) {
  if (inherits(v, "POSIXlt")) v <- as.POSIXct(v)
  if (numbers_as_text(v)) return(NULL)
  if (is_category_column(v)) {
    return(list(values = category_codes(v), discrete = TRUE))
  }
  if (is_number_column(v)) {
    return(list(values = as.numeric(unclass(v)), discrete = FALSE))
  }
  NULL
}

# A matrix of numbers as a double matrix with no attribute but its
# dimensions: the matrix itself when it is one already, so that the data are
# not copied.
plain_matrix <- function(v) {
  if (is.double(v) && identical(names(attributes(v)), "dim")) return(v)
  d <- dim(v)
  v <- as.double(v)
  dim(v) <- d
  v
}

# One variable, given as a vector, a matrix, a data frame or a Gram matrix
# (see gram()), as list(data = n-by-columns double matrix without names,
# names = its columns' names or NULL, discrete = one flag per column, gram =
# NULL or the Gram matrix). A Gram matrix is one column of row numbers
# 0 .. n - 1, which the engine reads it with.
read_variable <- function(v, label, call) {
  refuse_table(v, label, call)
  if (length(dim(v)) == 1 && !is.data.frame(v)) v <- as.vector(v)
  if (inherits(v, "bexil_gram")) {
    n <- nrow(v)
    return(list(data = matrix(seq_len(n) - 1, ncol = 1), names = NULL,
                discrete = FALSE, gram = unclass_gram(v)))
  }
  if (!is.data.frame(v) && !is.matrix(v) && length(dim(v)) == 2) {
    dense <- tryCatch(as.matrix(v), error = function(e) NULL)
    if (is.matrix(dense)) v <- dense
  }
  if (is.matrix(v)) {
    if (!(is.numeric(v) || is.logical(v) || is.character(v))) {
      abort(sprintf(paste(
        "%s is a matrix %s, so every column, from %s on, is unusable; it",
        "must be a numeric, integer, logical or character matrix or a data",
        "frame. %s"), label, describe_type(as.vector(v[0])),
        column_label(v, 1), refusal_advice(as.vector(v[0]))), call)
    }
    if (!is.character(v)) {
      return(list(data = plain_matrix(v), names = colnames(v),
                  discrete = rep(FALSE, ncol(v)), gram = NULL))
    }
    columns <- lapply(seq_len(ncol(v)), function(l) read_column(v[, l]))
    unread <- which(vapply(columns, is.null, logical(1)))
    if (length(unread) > 0) {
      abort(sprintf("%s of %s is text. %s", column_label(v, unread[1]), label,
                    refusal_advice(v[, unread[1]])), call)
    }
    return(list(data = matrix(unlist(lapply(columns, `[[`, "values")),
                              nrow(v), ncol(v)),
                names = colnames(v), discrete = rep(TRUE, ncol(v)),
                gram = NULL))
  }
  if (is.data.frame(v)) {
    lengths_found <- vapply(v, NROW, integer(1))
    if (any(lengths_found != nrow(v))) {
      abort(sprintf(paste(
        "%s is a damaged data frame: it has %d row names, and its columns",
        "hold %s values. Rebuild it, e.g. with data.frame(as.list(%s))",
        "after mending its columns' lengths."), label, nrow(v),
        paste(unique(lengths_found), collapse = ", "), label), call)
    }
    parts <- lapply(seq_along(v), function(l) {
      column <- v[[l]]
      if (is.matrix(column) || is.data.frame(column)) {
        return(read_variable(column, label, call))
      }
      read <- read_column(column)
      if (is.null(read)) {
        abort(sprintf(paste(
          "%s of %s is %s; a column must hold numbers (numeric, integer,",
          "logical, Date, POSIXct, difftime) or categories (factor,",
          "character). %s"), column_label(v, l), label, describe_type(column),
          refusal_advice(column)), call)
      }
      list(data = read$values, names = names(v)[l],
           discrete = read$discrete, gram = NULL)
    })
    if (length(parts) == 0) {
      return(list(data = matrix(numeric(0), nrow(v), 0), names = NULL,
                  discrete = logical(0), gram = NULL))
    }
    if (any(vapply(parts, function(p) !is.null(p$gram), logical(1)))) {
      abort(sprintf(paste(
        "%s holds a Gram matrix among its columns; give a Gram matrix as a",
        "variable of its own, an element of a list of variables."), label),
        call)
    }
    data <- do.call(cbind, lapply(parts, `[[`, "data"))
    names <- unlist(lapply(parts, function(p) {
      if (is.null(p$names)) character(NCOL(p$data)) else p$names
    }))
    return(list(data = unname(data), names = names,
                discrete = unlist(lapply(parts, `[[`, "discrete")),
                gram = NULL))
  }
  read <- if (is.null(dim(v))) read_column(v)
  if (is.null(read)) {
    abort(sprintf(paste(
      "%s is %s; a variable must be a vector, matrix or data frame of",
      "numbers (numeric, integer, logical, Date, POSIXct, difftime) or",
      "categories (factor, character), or a Gram matrix made with gram().",
      "%s"), label, describe_type(v), refusal_advice(v)), call)
  }
  list(data = matrix(read$values, ncol = 1), names = NULL,
       discrete = read$discrete, gram = NULL)
}
