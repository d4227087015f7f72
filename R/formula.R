# The formula interface of w_stat() and w_test(): x a formula, its variables
# looked up in `data` (or where the formula was made), rows chosen by
# `subset`, as R's formula methods do. Missing values are left for
# na.action, which both interfaces apply alike (variables.R).

# The data a call of w_stat() or w_test() gives, as the x, y and labels that
# as_variables() takes. `matched` is the call with its arguments named,
# `env` where it was made. A data frame (or list or environment) given second
# after a formula is its data, as in lm(y ~ x, d): with a formula, y is never
# a variable.
given_data <- function(x, y, matched, env, call) {
  labels <- data_labels(matched$x, matched$y)
  formula_only <- c("data", "subset")
  formula_only <- formula_only[formula_only %in% names(matched)]
  if (!inherits(x, "formula")) {
    if (length(formula_only) > 0) {
      abort(sprintf(paste(
        "%s is only for a formula, as in %s(~ a + b, data = d); x is",
        "not a formula."), paste(formula_only, collapse = " and "),
        called_name(call)), call)
    }
    return(list(x = x, y = y, labels = labels))
  }
  if (!is.null(y) && is.null(matched$data) &&
      (is.list(y) || is.environment(y))) {
    matched$data <- matched$y
    matched$y <- NULL
    y <- NULL
  }
  if (!is.null(y)) {
    abort(sprintf(paste(
      "y can't go with a formula; put every variable in the formula, with",
      "their data frame as data (named, or second and alone), as in",
      "%s(~ a + b + c, data = d)."),
      called_name(call)), call)
  }
  frame <- matched[c(1L, match(c("x", "data", "subset"), names(matched), 0L))]
  names(frame)[names(frame) == "x"] <- "formula"
  frame[[1L]] <- quote(stats::model.frame)
  frame$na.action <- quote(stats::na.pass)
  frame <- tryCatch(eval(frame, env), error = function(e) {
    abort(sprintf("the formula's variables can't be found or read: %s",
                  conditionMessage(e)), call)
  })
  label <- argument_label(x)
  if (!is.null(matched$data)) {
    label <- paste(label, "in", argument_label(matched$data))
  }
  list(x = formula_variables(frame, call), y = NULL,
       labels = list(x = label, y = "", elements = NULL))
}

# A model frame's variables: each term of `~ a + b + c` one variable (a
# `cbind(a, b)` term one of two columns); for `y ~ x1 + x2`, y and the
# variable (x1, x2).
formula_variables <- function(frame, call) {
  terms <- attr(frame, "terms")
  interactions <- attr(terms, "term.labels")[attr(terms, "order") > 1]
  if (length(interactions) > 0) {
    abort(sprintf(paste(
      "the formula has the interaction %s; each term is a variable here.",
      "cbind(a, b) makes a variable of two columns."), interactions[1]),
      call)
  }
  if (attr(terms, "response") == 0) return(as.list(frame))
  if (ncol(frame) < 2) {
    abort(paste("the formula has no variable right of ~; y ~ x1 + x2 tests",
                "y against (x1, x2)."), call)
  }
  right <- if (ncol(frame) == 2) frame[[2]] else frame[-1]
  stats::setNames(list(frame[[1]], right),
                  c(names(frame)[1], paste(names(frame)[-1],
                                           collapse = " + ")))
}
