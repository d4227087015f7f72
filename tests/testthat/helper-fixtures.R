# W computed straight from its definition with each column's full kernel
# matrix: an oracle independent of the package's code paths.
w_by_definition <- function(x, kernel = "gaussian") {
  kern <- switch(kernel,
                 gaussian = function(d) exp(-d^2),
                 laplace = function(d) 1 / (1 + d^2))
  n <- nrow(x)
  K <- lapply(seq_len(ncol(x)), function(l) kern(outer(x[, l], x[, l], "-")))
  m1 <- mean(Reduce(`*`, K))
  m2 <- mean(Reduce(`*`, lapply(K, rowMeans)))
  m3 <- prod(vapply(K, mean, numeric(1)))
  n * (m1 - 2 * m2 + m3)
}

# Columns that depend on one another through the first, and columns drawn
# independently.
dependent_data <- function(n) {
  u <- stats::rnorm(n)
  cbind(u, u^2 + stats::rnorm(n, sd = 0.3), stats::rnorm(n))
}

independent_data <- function(n, p) matrix(stats::rnorm(n * p), n, p)
