# The map's estimate of tr(B0^3) for the product B of all the variables'
# kernels but one (docs/map_tail.md) against the dense trace: its relative
# error and standard error over the 8 products of each data set of 8
# independent columns, by kind of column and number of rows.
#   Rscript bench/third_moment_probes.R [sizes, comma-separated] [data sets]
library(Bexil)
arguments <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(arguments) >= 1) {
  as.integer(strsplit(arguments[1], ",")[[1]])
} else c(300L, 1000L)
sets <- if (length(arguments) >= 2) as.integer(arguments[2]) else 6L
internal <- asNamespace("Bexil")

trace_free_cube <- function(K) {
  n <- nrow(K)
  A <- sweep(K, 1, rowMeans(K))
  A <- sweep(A, 2, colMeans(A))
  A0 <- A - sum(diag(A)) / (n - 1) * (diag(n) - 1 / n)
  sum((A0 %*% A0) * A0)
}

kinds <- list(normal = function(m) rnorm(m), t3 = function(m) rt(m, 3))
for (n in sizes) for (kind in names(kinds)) {
  error <- standard_error <- numeric(0)
  for (s in seq_len(sets)) {
    set.seed(1000 + s)
    x <- matrix(kinds[[kind]](8 * n), n)
    variables <- internal$as_variables(x, NULL, list(x = "x"), na.fail, NULL)
    prepared <- internal$prepare_variables(variables, "gaussian", "median", TRUE, NULL)
    K <- lapply(1:8, function(v) exp(-as.matrix(dist(prepared$scaled[, v]))^2))
    others <- lapply(1:8, function(v) Reduce(`*`, K[-v]))
    members <- diag(8) != 1
    found <- internal$kernel_invariants(prepared, members, sapply(others, rowSums),
                                        rep(TRUE, 8), 1L)
    dense <- vapply(others, trace_free_cube, numeric(1))
    error <- c(error, (found["t3", ] - dense) / abs(dense))
    standard_error <- c(standard_error, found["t3_se", ] / abs(dense))
  }
  cat(sprintf(paste("%-6s %5d rows: relative error mean %+.3f, sd %.3f, largest %.3f;",
                    "standard error over the trace, mean %.3f\n"),
              kind, n, mean(error), sd(error), max(abs(error)), mean(standard_error)))
}
