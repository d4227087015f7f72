# Checks of the arguments shared by w_stat() and w_test(). Errors carry the
# call of the exported function, so that R shows the user the call they made,
# not a helper's.

abort <- function(message, call) {
  stop(structure(class = c("bexil_error", "error", "condition"),
                 list(message = message, call = call)))
}

# The name of the function the user called, for advice that shows a call to
# make: "w_test" for w_test(...) or Bexil::w_test(...), whatever name it was
# called by otherwise (as through do.call()).
called_name <- function(call) {
  f <- if (is.call(call)) call[[1]]
  if (is.call(f) && length(f) == 3 &&
      (identical(f[[1]], as.name("::")) || identical(f[[1]], as.name(":::")))) {
    f <- f[[3]]
  }
  if (is.name(f)) return(as.character(f))
  if (is.function(f)) {
    namespace <- topenv()
    for (name in getNamespaceExports(namespace)) {
      if (identical(f, get(name, envir = namespace))) return(name)
    }
  }
  "w_test"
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

# A table of counts holds no rows of observations: W of its cells means
# nothing.
refuse_table <- function(v, label, call) {
  if (!inherits(v, "table")) return(invisible())
  abort(sprintf(paste(
    "%s is a table of counts (%s), not observations; W needs one row per",
    "observation. Give the observations themselves, e.g. two categorical",
    "variables f and g as %s(f, g) or %s(~ f + g, data = d);",
    "as.data.frame(%s) lists the counts by category."),
    label, paste(dim(v), collapse = " x "), called_name(call),
    called_name(call), label), call)
}

# Which columns of x (without missing values) hold more than one value.
varying_columns <- function(x) {
  vapply(seq_len(ncol(x)), function(l) {
    v <- x[, l]
    min(v) != max(v)
  }, logical(1))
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
    pmatch(tolower(value), tolower(choices))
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
