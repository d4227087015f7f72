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
      "W and strength at the median-heuristic bandwidths. Each p-value: from",
      "%d permutation replicates of the map, the same permutations at each",
      "of %d scales (%s to %s times those bandwidths), for the row's smallest",
      "gamma tail over the scales%s; scale: the multiple whose own p-value",
      "was the smallest."),
      x$permuted[1] / sum(colSums(!is.na(x$scale.p.value)) > 0),
      length(x$multiples), format_multiple(max(x$multiples)),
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

#' Plot a dependence map
#'
#' Draws the strengths of the pairs of a [w_map()] as a heatmap, the
#' variables ordered so that those that depend on one another sit together
#' (hierarchical clustering on 1 - strength), and marks the pairs whose
#' adjusted p-value is below `level`. A column on the right shows each
#' variable against all the others. A multiscale map's cells show the
#' strength at the scale that gave each row its p-value (its `scale`),
#' where the dependence was seen, rather than the median scale's; a row no
#' scale sees shows the median scale's.
#'
#' @param x A result of [w_map()].
#' @param level The adjusted p-value below which a cell is marked.
#' @param main The title.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @examples
#' plot(w_map(mtcars[, 1:7]))
#' @export
plot.w_map <- function(x, level = 0.05, main = NULL, ...) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
      !(level > 0 && level < 1)) {
    abort(sprintf("level must be a number between 0 and 1, not %s.",
                  shown_value(level)), sys.call())
  }
  # A multiscale map's cell shows the strength at the scale that gave its
  # p-value, where the dependence was seen; the median scale's only where
  # no scale saw it.
  if (!is.null(x$scale.strength)) {
    at <- match(x$table$scale, x$multiples)
    seen <- !is.na(at)
    x$table$strength[seen] <- x$scale.strength[cbind(which(seen), at[seen])]
  }
  strength <- as.matrix(x, "strength")
  adjusted <- as.matrix(x, "p.adjusted")
  if (is.null(main)) main <- sprintf("Dependence map of %s", x$data.name)
  palette <- grDevices::hcl.colors(100, "YlOrRd", rev = TRUE)
  shade <- function(s) palette[pmax(1, ceiling(s * 100))]
  table <- x$table
  others <- table[table$var2 == "(all others)", ]
  # Long names are cut, so that the margins keep room for the cells.
  short <- function(names) {
    ifelse(nchar(names) > 24, paste0(substr(names, 1, 21), "..."), names)
  }
  rownames(strength) <- rownames(adjusted) <- short(rownames(strength))
  colnames(strength) <- colnames(adjusted) <- short(colnames(strength))
  others$var1 <- short(others$var1)
  rows <- rownames(strength)
  columns <- colnames(strength)
  if (is.null(x$response) && length(rows) > 2) {
    tree <- stats::hclust(stats::as.dist(1 - strength), method = "average")
    rows <- columns <- rows[tree$order]
  }
  strength <- strength[rows, columns, drop = FALSE]
  adjusted <- adjusted[rows, columns, drop = FALSE]
  V <- length(rows)
  K <- length(columns) + if (nrow(others) > 0) 1.5 else 0
  longest <- max(graphics::strwidth(c(rows, columns), units = "inches",
                                    cex = 0.8))
  old <- graphics::par(mar = c(2, 1 + longest * 6, 1 + longest * 6, 8),
                       xpd = NA)
  on.exit(graphics::par(old))
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, K), ylim = c(0, V), xaxs = "i",
                        yaxs = "i", asp = 1)
  cex <- min(0.9, 12 / max(V, length(columns)))
  for (i in seq_len(V)) {
    for (j in seq_along(columns)) {
      s <- strength[i, j]
      if (is.na(s)) next
      y <- V - i
      # A variable against itself says nothing: grey.
      fill <- if (identical(rows[i], columns[j])) "grey80" else shade(s)
      graphics::rect(j - 1, y, j, y + 1, col = fill, border = "white")
      p <- adjusted[i, j]
      if (!is.na(p) && p < level) {
        graphics::points(j - 0.5, y + 0.5, pch = 19,
                         cex = cex, col = "black")
      }
    }
  }
  if (nrow(others) > 0) {
    at <- match(rows, others$var1)
    for (i in seq_len(V)) {
      y <- V - i
      graphics::rect(K - 1, y, K, y + 1, col = shade(others$strength[at[i]]),
                     border = "white")
      if (others$p.adjusted[at[i]] < level) {
        graphics::points(K - 0.5, y + 0.5, pch = 19, cex = cex)
      }
    }
    graphics::text(K - 0.5, V + 0.3, "all others", srt = 90, adj = 0,
                   cex = 0.8)
  }
  graphics::text(-0.2, V - seq_len(V) + 0.5, rows, adj = 1, cex = 0.8)
  graphics::text(seq_along(columns) - 0.5, V + 0.3, columns, srt = 90,
                 adj = 0, cex = 0.8)
  graphics::title(main = main, line = 1 + longest * 6 - 1.5, cex.main = 0.9)
  # The legend: the colour scale of strengths and the mark.
  steps <- seq(0, 1, by = 0.1)
  top <- min(V, 6)
  for (k in seq_len(length(steps) - 1)) {
    y0 <- V - top + (k - 1) / 10 * top
    graphics::rect(K + 0.4, y0, K + 0.8, y0 + top / 10,
                   col = shade((steps[k] + steps[k + 1]) / 2), border = NA)
  }
  graphics::text(K + 0.9, V - top + c(0, 0.5, 1) * top, c("0", "0.5", "1"),
                 adj = 0, cex = 0.7)
  graphics::text(K + 0.4, V + 0.3, "strength", adj = 0, cex = 0.7)
  graphics::points(K + 0.6, V - top - 0.8, pch = 19, cex = cex)
  graphics::text(K + 0.9, V - top - 0.8, sprintf("adjusted p < %g", level),
                 adj = 0, cex = 0.7)
  invisible(x)
}

# How a gamma map's rows of a variable against all the others got their
# p-values, for print(): nothing for a map against a response, which has
# none.
gamma_others_note <- function(x) {
  if (!is.null(x$response) || length(x$names) < 3) return("")
  sprintf(paste0(
    "; each variable against the others, where that tail is at most %s, ",
    "from the shifted gamma with W's exact permutation mean, variance and ",
    "third moment"), format(third_moment_p_limit))
}
