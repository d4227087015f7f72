#' Print a test of mutual independence
#'
#' Prints a result of [w_test()] in the layout of R's own tests, each number
#' formatted on its own, so that the mean, standard deviation and skewness
#' of the gamma method's null distribution read alike whatever their sizes,
#' with the sample estimate
#' of a test of two variables (their strength) as R's tests print theirs,
#' followed by the variables' bandwidths.
#'
#' @param x A result of [w_test()].
#' @param digits The number of significant digits to show, a whole number
#'   from 1 to 22.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @export
print.w_test <- function(x, digits = getOption("digits"), ...) {
  if (!is.numeric(digits) || length(digits) != 1 || !is.finite(digits) ||
      digits < 1 || digits > 22 || digits != round(digits)) {
    abort(sprintf("digits must be a whole number from 1 to 22, not %s.",
                  shown_value(digits)), sys.call())
  }
  digits <- as.integer(digits)
  shown <- max(1L, digits - 2L)
  number <- function(v) format(v, digits = shown)
  p_value <- format.pval(x$p.value, digits = max(1L, digits - 3L))
  if (!startsWith(p_value, "<")) p_value <- paste("=", p_value)
  numbers <- c(paste(names(x$statistic), "=", number(x$statistic[[1]])),
               paste(names(x$parameter), "=",
                     vapply(x$parameter, number, character(1))),
               paste("p-value", p_value))
  cat("\n", paste(strwrap(x$method, prefix = "\t"), collapse = "\n"), "\n\n",
      sep = "")
  cat("data:  ", x$data.name, "\n", sep = "")
  cat(wrap_whole(numbers), sep = "\n")
  cat("alternative hypothesis: ", x$alternative, "\n", sep = "")
  if (!is.null(x$estimate)) {
    cat("sample estimates:\n")
    print(x$estimate, digits = digits)
  }
  if (!is.null(x$bandwidth)) {
    cat(strwrap(describe_bandwidths(x, 10), exdent = 2),
        sep = "\n")
  }
  if (!is.null(x$scales)) {
    cat(strwrap(describe_scales(x$scales, shown, names(x$variables)), exdent = 2),
        sep = "\n")
  }
  if (!is.null(x$rows) && x$rows[["dropped"]] > 0) {
    cat(sprintf("rows: %d used, %d with missing values dropped by na.action\n",
                x$rows[["used"]], x$rows[["dropped"]]))
  }
  cat("\n")
  invisible(x)
}

# Items joined by commas into lines, breaking only between items, so that
# "p-value < 2.2e-16" never parts from its number.
wrap_whole <- function(items) {
  glue <- "\u00a0"
  lines <- strwrap(paste(gsub(" ", glue, items), collapse = ", "))
  gsub(glue, " ", lines)
}

# "bandwidths: a 1.1, b (2 columns) 0.93, c discrete", with at most `most`
# variables named; each variable's kernel is named too when the numeric
# variables' kernels differ.
describe_bandwidths <- function(x, most, digits = 3) {
  columns <- x$variables
  kernel <- x$kernel
  if (is.null(names(kernel))) kernel <- rep(kernel, length(columns))
  numeric <- !is.na(x$bandwidth)
  several <- length(unique(kernel[numeric])) > 1
  shown <- ifelse(numeric, vapply(x$bandwidth, format, character(1),
                                  digits = digits), kernel)
  if (several) shown[numeric] <- paste(kernel[numeric], shown[numeric])
  each <- sprintf("%s%s %s", names(x$bandwidth),
                  ifelse(columns > 1, sprintf(" (%d columns)", columns), ""),
                  shown)
  if (length(each) > most) {
    each <- c(each[seq_len(most)],
              sprintf("and %d more", length(each) - most))
  }
  paste0(if (several) "kernels and bandwidths: " else "bandwidths: ",
         paste(each, collapse = ", "))
}

# "most evidence at 1/4 x the median bandwidths: W = 2.1 (Z = 3.4); W at
# each scale: 4 0.81, ...": the scale whose standardized W is largest.
describe_scales <- function(scales, digits, names = c("x", "y")) {
  if (!is.null(scales$x)) return(describe_members(scales, digits, names))
  each <- paste(format_multiple(scales$multiple),
                vapply(scales$W, format, character(1), digits = digits))
  best <- if (any(is.finite(scales$z))) which.max(scales$z)
  lead <- if (is.null(best)) "no scale moves W beyond its rounding" else
    sprintf("most evidence at %s x the median bandwidths: W = %s (Z = %s)",
            format_multiple(scales$multiple[best]),
            format(scales$W[best], digits = digits),
            format(scales$z[best], digits = digits))
  if (nrow(scales) == 1) return(lead)
  paste0(lead, "; W at each multiple: ", paste(each, collapse = ", "))
}

# "most evidence with x at 1/8 x its median bandwidth and y at 1 x its
# median bandwidth: W = 0.52 (Z = 4.1); 24 members, in `scales`": the
# aggregated test's member whose standardized W is largest (its members are
# too many to list here).
describe_members <- function(scales, digits, names) {
  best <- if (any(is.finite(scales$z))) which.max(scales$z)
  if (is.null(best)) return("no member of the family moves W beyond its rounding")
  side <- function(name, label) {
    if (startsWith(label, "columns")) sprintf("%s's %s alone", name, label) else
      sprintf("%s at %s x its median bandwidth", name, label)
  }
  sprintf("most evidence with %s and %s: W = %s (Z = %s); %d members, in `scales`",
          side(names[1], scales$x[best]), side(names[2], scales$y[best]),
          format(scales$W[best], digits = digits),
          format(scales$z[best], digits = digits), nrow(scales))
}
