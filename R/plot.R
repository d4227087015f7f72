#' Plot the null distribution of a test of mutual independence
#'
#' Draws the distribution of W under mutual independence that [w_test()]
#' compared W with, the histogram of the permutation replicates or the
#' density of the gamma approximation, and marks the observed W on it, so
#' that one sees at a glance how far in the tail W falls. Below the axis it
#' names the variables and their bandwidths.
#'
#' @param x A result of [w_test()].
#' @param ... Graphical parameters passed to the drawing of the histogram or
#'   of the density, such as `main`, `xlab` or `col`.
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' plot(w_test(trees, B = 199))
#' plot(w_test(trees, method = "gamma"), main = "Trees: gamma approximation")
#' @export
plot.w_test <- function(x, ...) {
  w <- x$statistic[[1]]
  name <- names(x$statistic)
  dots <- list(...)
  off_scale <- FALSE
  if (!is.null(x$replicates)) {
    # Scott's rule needs a standard deviation: two distinct values at least.
    breaks <- if (length(unique(x$replicates)) > 1) "Scott" else 1
    h <- graphics::hist(x$replicates, breaks = breaks, plot = FALSE)
    span <- range(h$breaks)
    # A W far beyond the replicates would squeeze them into a sliver at the
    # left: the axis then stops a little past them, and an arrow at its
    # right end points to W.
    off_scale <- w > span[2] + 3 * diff(span)
    reach <- if (off_scale) span[2] + 0.25 * diff(span) else w
    defaults <- list(freq = FALSE, xlim = range(span, reach), xlab = name,
                     main = sprintf("%s against %d permutation replicates",
                                    name, length(x$replicates)),
                     col = "grey85", border = "white")
    draw(quote(h), defaults, dots)
  } else if (!is.null(x$scales)) {
    # The gamma method at several scales: W standardized at each.
    z <- x$scales$z
    defaults <- list(type = "b", pch = 19, log = "x",
                     ylim = range(0, z, finite = TRUE),
                     xlab = "multiple of the median-heuristic bandwidths",
                     ylab = "standardized W",
                     main = "W standardized at each scale")
    multiple <- x$scales$multiple
    draw(c(quote(multiple), quote(z)), defaults, dots)
  } else if (all(is.finite(x$parameter))) {
    # The shifted gamma with the null distribution's mean, standard
    # deviation and skewness.
    sd <- x$parameter[["sd"]]
    skewness <- x$parameter[["skewness"]]
    shape <- 4 / skewness^2
    scale <- sd * skewness / 2
    shift <- x$parameter[["mean"]] - shape * scale
    upper <- 1.05 * max(shift + stats::qgamma(0.999, shape = shape,
                                              scale = scale), w)
    lower <- max(0, shift)
    # The density is infinite at the shift when the shape is below 1: start
    # the grid just right of it.
    grid <- seq(lower + (upper - lower) / 400, upper, length.out = 400)
    density <- stats::dgamma(grid - shift, shape = shape, scale = scale)
    defaults <- list(type = "l", lwd = 2, xlim = c(0, upper),
                     ylim = c(0, max(density)), xlab = "W", ylab = "Density",
                     main = "W against its approximate null distribution")
    draw(c(quote(grid), quote(density)), defaults, dots)
  } else {
    # Every permutation of the rows gives W itself (to its rounding).
    defaults <- list(type = "h", lwd = 3, xlim = range(-1, 1, w),
                     ylim = c(0, 1), xlab = "W", ylab = "Probability",
                     main = "W against its null distribution, a point mass")
    draw(c(w, 1), defaults, dots)
  }
  p_value <- format.pval(x$p.value, digits = 3)
  if (!startsWith(p_value, "<")) p_value <- paste("=", p_value)
  if (off_scale) {
    edge <- graphics::par("usr")
    graphics::arrows(span[2] + 0.05 * diff(span), mean(edge[3:4]), edge[2],
                     mean(edge[3:4]), col = "firebrick", lwd = 2,
                     length = 0.12)
    graphics::text(span[2] + 0.05 * diff(span), mean(edge[3:4]), pos = 3,
                   sprintf("%s = %s", name, format(w, digits = 3)),
                   col = "firebrick")
  } else if (is.null(x$scales) || !is.null(x$replicates)) {
    graphics::abline(v = w, col = "firebrick", lwd = 2)
  } else {
    graphics::abline(h = w, col = "firebrick", lwd = 2)
  }
  # Under the title, where neither the distribution nor W's line can be.
  graphics::mtext(sprintf("observed %s = %s, p-value %s", name,
                          format(w, digits = 3), p_value),
                  side = 3, line = 0.4, col = "firebrick")
  if (!is.null(x$bandwidth) && is.null(dots$sub)) {
    graphics::mtext(describe_bandwidths(x, 4), side = 1, line = 4,
                    cex = 0.8)
  }
  invisible(x)
}

# plot() of the data named in `data` (symbols of the caller's frame, so that
# titles and error messages show names, not deparsed numbers), with the
# user's graphical parameters over the defaults.
draw <- function(data, defaults, dots) {
  do.call(plot, c(as.list(data), utils::modifyList(defaults, dots)),
          envir = parent.frame())
}
