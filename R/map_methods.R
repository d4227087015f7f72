#' The rows and the matrices of a dependence map
#'
#' `as.data.frame()` gives the tests of a [w_map()] one per row;
#' `as.matrix()` gives the variables' strengths, p-values or W side by side.
#'
#' @param x A result of [w_map()].
#' @param row.names,optional Ignored (the rows are numbered).
#' @param what What the matrix holds: `"strength"`, `"p.value"` (unadjusted),
#'   `"p.adjusted"` or `"W"`.
#' @param ... Ignored.
#' @return `as.data.frame()`: a data frame with columns `var1`, `var2` (the
#'   other variable's name, or `"(all others)"`), `W`, `strength`, `p.value`
#'   and `p.adjusted`, and for a multiscale map `scale`, the multiple of the
#'   median-heuristic bandwidths that gave each row its smallest p-value. `as.matrix()`: the symmetric V-by-V matrix of the
#'   pairs, named after the variables, with 1 on the diagonal for the
#'   strength and `NA` for the others; with a response `y`, one column,
#'   each variable against `y`.
#' @examples
#' map <- w_map(trees)
#' as.data.frame(map)
#' as.matrix(map)
#' as.matrix(map, what = "p.value")
#' @name w_map_data
NULL

#' @rdname w_map_data
#' @export
as.data.frame.w_map <- function(x, row.names = NULL, optional = FALSE, ...) {
  x$table
}

#' @rdname w_map_data
#' @export
as.matrix.w_map <- function(x, what = c("strength", "p.value", "p.adjusted",
                                        "W"), ...) {
  what <- check_choice(what, c("strength", "p.value", "p.adjusted", "W"),
                       "what", sys.call())
  table <- x$table[x$table$var2 != "(all others)", ]
  if (!is.null(x$response)) {
    m <- matrix(table[[what]], ncol = 1,
                dimnames = list(table$var1, x$response))
    return(m)
  }
  names <- x$names
  diagonal <- switch(what, strength = 1, W = NA_real_, NA_real_)
  m <- matrix(NA_real_, length(names), length(names),
              dimnames = list(names, names))
  diag(m) <- diagonal
  at <- cbind(match(table$var1, names), match(table$var2, names))
  m[at] <- table[[what]]
  m[at[, 2:1, drop = FALSE]] <- table[[what]]
  m
}

#' Print a dependence map
#'
#' Shows the strongest dependences of a [w_map()] first, with their
#' adjusted p-values, then each variable against all the others; for a
#' multiscale map also the scale that gave each row its smallest p-value.
#'
#' @param x A result of [w_map()].
#' @param top How many pairs to show at most.
#' @param digits Significant digits of the numbers.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @export
print.w_map <- function(x, top = 10, digits = 3, ...) {
  if (!is_count(top)) {
    abort(sprintf("top must be a whole number of at least 1, not %s.",
                  shown_value(top)), sys.call())
  }
  if (!is.numeric(digits) || length(digits) != 1 || !is.finite(digits) ||
      digits < 1 || digits > 22 || digits != round(digits)) {
    abort(sprintf("digits must be a whole number from 1 to 22, not %s.",
                  shown_value(digits)), sys.call())
  }
  table <- x$table
  others <- table$var2 == "(all others)"
  pairs <- table[!others, ]
  pairs <- pairs[order(-pairs$strength, pairs$p.adjusted), ]
  shown <- function(t) {
    rows <- data.frame(
      variables = if (all(t$var2 == "(all others)")) t$var1
                  else paste(t$var1, "~", t$var2),
      strength = format(t$strength, digits = digits),
      W = format(t$W, digits = digits),
      p.adjusted = format.pval(t$p.adjusted, digits = digits),
      check.names = FALSE)
    if (!is.null(t$scale)) {
      seen <- !is.na(t$scale)
      rows$scale <- "-"
      rows$scale[seen] <- format_multiple(t$scale[seen])
    }
    rows
  }
  # A screening map's response is what its variables are tested against.
  tested <- length(x$names) - !is.null(x$response)
  cat("\n\tDependence map of ", x$data.name, " (", tested,
      if (tested == 1) " variable, " else " variables, ", x$n, " rows)\n\n",
      sep = "")
  what <- if (is.null(x$response)) "Pairs" else
    sprintf("Each variable against %s", x$response)
  cat(paste(strwrap(sprintf(
    "%s, strongest first (p-values adjusted by %s over the %d tests):", what,
    sub("'s adjustment", "", adjust_title(x$adjust), fixed = TRUE),
    nrow(table)), width = 76), collapse = "\n"), "\n", sep = "")
  print(shown(utils::head(pairs, top)), row.names = FALSE, right = FALSE)
  if (nrow(pairs) > top) cat(sprintf("... and %d more pairs\n", nrow(pairs) - top))
  if (any(others)) {
    cat("\nEach variable against all the others together:\n")
    print(shown(table[others, ]), row.names = FALSE, right = FALSE)
  }
  if (length(x$multiples) > 1 && identical(x$method, "permutation")) {
    cat("\n", paste(strwrap(sprintf(paste(
      "W and strength at the median-heuristic bandwidths. Each p-value: that",
      "of w_test()'s multiscale Q for the row, from %d permutation replicates",
      "of the map, the same permutations at each of %d scales (%s to %s",
      "times those bandwidths)%s; scale: the multiple whose own p-value was",
      "the smallest."),
      x$permuted[1], length(x$multiples), format_multiple(max(x$multiples)),
      format_multiple(min(x$multiples)),
      if (identical(x$adjust, "westfall-young"))
        ", adjusted by their joint null distribution" else ""),
      width = 76), collapse = "\n"), "\n", sep = "")
  } else if (length(x$multiples) > 1) {
    cat("\n", paste(strwrap(sprintf(paste(
      "W and strength at the median-heuristic bandwidths. Each p-value: the",
      "smallest over %d scales (%s to %s times those bandwidths) times %d,",
      "each scale's from W's large-sample null distribution with its exact",
      "permutation mean and variance%s; scale: the multiple that gave it."),
      length(x$multiples), format_multiple(max(x$multiples)),
      format_multiple(min(x$multiples)), length(x$multiples),
      gamma_others_note(x)), width = 76), collapse = "\n"), "\n", sep = "")
  } else if (identical(x$method, "permutation")) {
    cat(sprintf("\np-values from %d permutation replicates of the map%s\n",
                x$permuted[1], if (identical(x$adjust, "westfall-young"))
                  ", adjusted by their joint null distribution" else ""))
  } else {
    cat("\n", paste(strwrap(paste0(
      "p-values from W's large-sample null distribution with its exact ",
      "permutation mean and variance", gamma_others_note(x)), width = 76),
      collapse = "\n"), "\n", sep = "")
  }
  cat("\n")
  invisible(x)
}

# How a gamma map's rows of a variable against all the others got their
# p-values, for print(): nothing for a map against a response, which has
# none.
gamma_others_note <- function(x) {
  if (!is.null(x$response) || length(x$names) < 3) return("")
  sprintf(paste0(
    "; each variable against the others, where that tail is between %s ",
    "and %s, from the shifted gamma with W's exact permutation mean, ",
    "variance and third moment"), format(third_moment_p_floor),
    format(third_moment_p_limit))
}
