#' Print a test of mutual independence
#'
#' Prints a result of [w_test()] in the layout of R's own tests, each number
#' formatted on its own, so that the shape and scale of a gamma
#' approximation read alike whatever their sizes.
#'
#' @param x A result of [w_test()].
#' @param digits The number of significant digits to show.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @export
print.w_test <- function(x, digits = getOption("digits"), ...) {
  shown <- max(1L, digits - 2L)
  number <- function(v) format(v, digits = shown)
  p_value <- format.pval(x$p.value, digits = max(1L, digits - 3L))
  if (!startsWith(p_value, "<")) p_value <- paste("=", p_value)
  numbers <- c(paste("W =", number(x$statistic[["W"]])),
               paste(names(x$parameter), "=",
                     vapply(x$parameter, number, character(1))),
               paste("p-value", p_value))
  cat("\n", paste(strwrap(x$method, prefix = "\t"), collapse = "\n"), "\n\n",
      sep = "")
  cat("data:  ", x$data.name, "\n", sep = "")
  cat(strwrap(paste(numbers, collapse = ", ")), sep = "\n")
  cat("alternative hypothesis: ", x$alternative, "\n\n", sep = "")
  invisible(x)
}
