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
  dims <- length(dim(v))
  if (dims == 2) return("a matrix")
  if (dims > 0) return(sprintf("a %d-dimensional array", dims))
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

# Advice for a column that does not hold numbers: text that reads as numbers
# can be converted; words and categories cannot, as numbers they would be NA
# or an arbitrary order. Categories become 0/1 indicator columns, which must
# stay together as one variable: each on its own would depend on the others
# whatever the data. `place` says where the column is: `frame`, the data
# frame it is column `l` of, written `expression` by the user, and whether
# that frame's columns are each a variable.
column_advice <- function(v, place = NULL) {
  if (is.character(v) && !anyNA(suppressWarnings(as.numeric(v[!is.na(v)])))) {
    return("It holds numbers written as text: convert it with as.numeric().")
  }
  if (!is.character(v) && !is.factor(v)) {
    return("Drop it, or convert it to numbers first.")
  }
  if (is.null(place)) {
    return(paste("Drop it, or make its categories one variable of 0/1",
                 "indicator columns, e.g. model.matrix(~ v - 1)."))
  }
  name <- names(place$frame)[place$l]
  term <- if (is.null(name) || !nzchar(name) || make.names(name) != name) {
    sprintf("`%s`", if (is.null(name)) "" else name)
  } else name
  frame <- place$expression
  indicators <- sprintf("model.matrix(~ %s - 1, %s)", term, frame)
  if (place$by_column) {
    sprintf(paste(
      "Drop it, or make its categories one variable of 0/1 indicator",
      "columns in a list of variables: c(as.list(%s[-%d]), list(%s = %s))."),
      frame, place$l, term, indicators)
  } else {
    sprintf(paste(
      "Drop it, or replace it by 0/1 indicator columns of its categories",
      "within the same variable: cbind(%s[-%d], %s)."),
      frame, place$l, indicators)
  }
}

# A table of counts holds no rows of observations: W of its cells means
# nothing.
refuse_table <- function(v, label, call) {
  if (!inherits(v, "table")) return(invisible())
  abort(sprintf(paste(
    "%s is a table of counts (%s), not observations; W needs one row per",
    "observation. Give the observations themselves, e.g. two categorical",
    "variables f and g as w_test(model.matrix(~ f - 1), model.matrix(~ g -",
    "1)); as.data.frame(%s) lists the counts by category."),
    label, paste(dim(v), collapse = " x "), label), call)
}

# x as an n-by-p double matrix, after checking that every column holds
# numbers, that no value is missing or infinite and that there are two rows.
column_matrix <- function(x, call, expression = "x") {
  refuse_table(x, "x", call)
  if (!is.data.frame(x) && length(dim(x)) != 2) {
    abort(sprintf(paste(
      "x must be a matrix, a data frame or a list of variables, not %s;",
      "a vector is a single variable: give a second one as y, as in",
      "w_stat(x, y)."), describe_type(x)), call)
  }
  m <- variable_matrix(x, "x", call, by_column = TRUE,
                       expression = expression)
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
  if (!is_count(value)) {
    abort(sprintf("%s must be a whole number of at least 1, not %s.", name,
                  shown_value(value)), call)
  }
  as.integer(value)
}

# A short text of a value a user gave, for error messages.
shown_value <- function(value) {
  if (is.function(value)) return("a function")
  if (is.null(value)) return("NULL")
  if (!is.atomic(value)) return(describe_type(value))
  if (length(value) == 0) return(sprintf("a %s of length 0", typeof(value)))
  text <- paste(deparse(utils::head(value, 3), width.cutoff = 60L),
                collapse = " ")
  if (length(value) > 3) text <- sprintf("%s (of %d values)", text,
                                         length(value))
  text
}

# One of `choices` for an argument given as a single string; case does not
# matter, since kernel names are written both ways.
check_choice <- function(value, choices, name, call) {
  if (is.character(value) && length(value) == length(choices) &&
      all(value == choices)) {
    return(choices[1])
  }
  found <- if (is.character(value) && length(value) == 1 && !is.na(value)) {
    pmatch(tolower(value), choices)
  } else NA
  if (is.na(found)) {
    abort(sprintf("%s must be one of %s, not %s.", name,
                  paste(sprintf("\"%s\"", choices), collapse = " or "),
                  shown_value(value)), call)
  }
  choices[found]
}

# Each .Call names its routine literally, as R CMD check's registration
# check wants.
routine_w <- function(x, kernel) {
  switch(kernel,
         gaussian = .Call(TmW_Gauss_cpp, x)$W,
         laplace = .Call(TmW_Lap_cpp, x)$W)
}
