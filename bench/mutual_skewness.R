# The skewness of W's permutation law for three or more variables: the
# large-sample skewness, the exact one (R/null_mutual_third_moment.R) and
# that of permutation replicates of the same data set, and the share of the
# replicates beyond the 1% and 0.1% points of the shifted gamma with each
# skewness (the exact mean and variance both), over several data sets of
# independent normal variables. The gamma method takes the exact skewness
# only where its tail can decide; here both are taken for every data set.
#   Rscript bench/mutual_skewness.R [rows] [variables] [data sets]
#     [replicates] [seed] [cost]
library(Bexil)
arguments <- commandArgs(trailingOnly = TRUE)
number <- function(i, default) {
  if (length(arguments) >= i) as.integer(arguments[i]) else default
}
n <- number(1, 50L)
d <- number(2, 10L)
sets <- number(3, 10L)
B <- number(4, 20000L)
set.seed(number(5, 1L))
at_limit <- function(limit, parts) {
  ns <- asNamespace("Bexil")
  old <- get("third_moment_p_limit", ns)
  assignInNamespace("third_moment_p_limit", limit, "Bexil")
  on.exit(assignInNamespace("third_moment_p_limit", old, "Bexil"))
  w_test(parts, method = "gamma", threads = 1)$parameter
}
tail_share <- function(r, parameter, skewness, level) {
  p <- Bexil:::moment_tail(r, parameter[["mean"]], parameter[["sd"]]^2, skewness)
  mean(p <= level) / level
}
rows <- t(replicate(sets, {
  x <- matrix(rnorm(n * d), n)
  parts <- lapply(seq_len(d), function(v) x[, v])
  large <- at_limit(-1, parts)
  exact <- at_limit(1, parts)
  r <- w_test(parts, B = B, threads = 1)$replicates
  c(large = large[["skewness"]], exact = exact[["skewness"]],
    replicates = mean((r - mean(r))^3) / mean((r - mean(r))^2)^1.5,
    large_1 = tail_share(r, exact, large[["skewness"]], 0.01),
    large_01 = tail_share(r, exact, large[["skewness"]], 0.001),
    exact_1 = tail_share(r, exact, exact[["skewness"]], 0.01),
    exact_01 = tail_share(r, exact, exact[["skewness"]], 0.001))
}))
cat(sprintf("%d variables, %d rows, %d data sets, %d replicates each\n", d, n, sets, B))
print(round(colMeans(rows), 3))

# With `cost` as the sixth argument: the gamma test's time with the exact
# skewness against the large-sample one (each forced, whatever the
# p-value), one thread, alternating in one process, the median of 5 rounds
# of each, on one data set of independent normal variables.
if (length(arguments) >= 6 && arguments[6] == "cost") {
  x <- matrix(rnorm(n * d), n)
  parts <- lapply(seq_len(d), function(v) x[, v])
  time_at <- function(limit) {
    system.time(at_limit(limit, parts))[["elapsed"]]
  }
  for (warm in 1:2) { time_at(-1); time_at(1) }
  times <- replicate(5, c(large = time_at(-1), exact = time_at(1)))
  cat(sprintf("cost, %d variables, %d rows: large-sample %.4f s, exact %.4f s, ratio %.2f\n",
              d, n, median(times["large", ]), median(times["exact", ]),
              median(times["exact", ] / times["large", ])))
}
