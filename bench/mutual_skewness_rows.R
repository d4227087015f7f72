# The large-sample and exact skewness of W's permutation law for many rows:
# for one data set of independent normal variables a size, the gamma test
# with each skewness forced (one thread), the exact law's tail at the
# large-sample test's 1% and 0.1% points (the shifted gamma with the exact
# skewness, the same mean and variance), and each test's time (elapsed).
#   Rscript bench/mutual_skewness_rows.R [variables] [rows ...]
library(Bexil)
arguments <- as.integer(commandArgs(trailingOnly = TRUE))
d <- if (length(arguments) >= 1) arguments[1] else 17L
sizes <- if (length(arguments) >= 2) arguments[-1] else c(3000L, 6000L)
ns <- asNamespace("Bexil")
forced <- function(limit, parts) {
  old <- get("third_moment_p_limit", ns)
  assignInNamespace("third_moment_p_limit", limit, "Bexil")
  on.exit(assignInNamespace("third_moment_p_limit", old, "Bexil"))
  time <- system.time(
    test <- w_test(parts, method = "gamma", threads = 1)
  )[["elapsed"]]
  exact <- grepl("exact permutation mean, variance and skewness", test$method)
  c(test$parameter, time = time, exact = exact)
}
for (n in sizes) {
  set.seed(n + d)
  x <- matrix(rnorm(n * d), n)
  parts <- lapply(seq_len(d), function(v) x[, v])
  # R's JIT compiles the package's functions at their second call, and the
  # exact skewness builds its tables on its first: both before the timing.
  few <- lapply(parts, `[`, seq_len(5 * d))
  for (warm in 1:2) {
    suppressWarnings(forced(-1, few))
    suppressWarnings(forced(1, few))
  }
  large <- forced(-1, parts)
  exact <- suppressWarnings(forced(1, parts))
  tail_at <- function(skewness, w) {
    Bexil:::moment_tail(w, exact[["mean"]], exact[["sd"]]^2, skewness)
  }
  points <- vapply(c(0.01, 0.001), function(level) {
    uniroot(function(w) tail_at(large[["skewness"]], w) - level,
            exact[["mean"]] + c(0, 40) * exact[["sd"]], tol = 1e-12)$root
  }, numeric(1))
  if (!exact[["exact"]]) {
    cat(sprintf("%d variables, %d rows: skewness large-sample %.3f, exact lost to rounding; time %.2f s, %.2f s\n",
                d, n, large[["skewness"]], large[["time"]], exact[["time"]]))
    next
  }
  cat(sprintf(paste("%d variables, %d rows: skewness large-sample %.3f, exact %.3f;",
                    "exact tail at the large-sample 1%%, 0.1%% points %.4f, %.5f;",
                    "time %.2f s, %.2f s\n"),
              d, n, large[["skewness"]], exact[["skewness"]],
              tail_at(exact[["skewness"]], points[1]),
              tail_at(exact[["skewness"]], points[2]),
              large[["time"]], exact[["time"]]))
}
