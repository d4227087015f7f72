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

# W of variables (each a vector or matrix) at bandwidths h, from the
# definition: each variable's full kernel matrix.
w_of_variables <- function(variables, h, kernel = "gaussian") {
  K <- Map(function(v, h) {
    v <- as.matrix(v)
    factors <- lapply(seq_len(ncol(v)), function(l) {
      d <- outer(v[, l], v[, l], "-") / h
      if (kernel == "gaussian") exp(-d^2) else 1 / (1 + d^2)
    })
    Reduce(`*`, factors)
  }, variables, h)
  n <- nrow(K[[1]])
  n * (mean(Reduce(`*`, K)) - 2 * mean(Reduce(`*`, lapply(K, rowMeans))) +
         prod(vapply(K, mean, numeric(1))))
}

# The median of squared distances as the median heuristic takes it: the
# middle one, and of an even count the upper of the two middle ones.
upper_median <- function(d2) sort(d2)[length(d2) %/% 2 + 1]

# The median heuristic's bandwidth of one variable.
median_heuristic <- function(v) sqrt(upper_median(as.vector(stats::dist(v))^2))

gamma_test <- function(...) w_test(..., method = "gamma")
