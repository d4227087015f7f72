# The family-wise error of w_map() on many independent columns, where the
# product of all the others' kernels is nearly the identity: the share of
# data sets with some row's adjusted p-value below 0.05, of those with a
# pair rejected and with a row against the others rejected, the rows' own
# p-values below 1% over the nominal (against the others, then the
# pairs), the warnings, and the median and largest map's time (elapsed
# seconds, one thread). Each size its own seed: seed + 1000 columns + rows.
#   Rscript bench/w_map_many_columns.R [columns] [data sets]
#     [kind: normal or t3] [sizes, comma-separated] [seed]
#     [bandwidth: median or multiscale]
library(Bexil)
arguments <- commandArgs(trailingOnly = TRUE)
V <- if (length(arguments) >= 1) as.integer(arguments[1]) else 15L
sets <- if (length(arguments) >= 2) as.integer(arguments[2]) else 300L
kind <- if (length(arguments) >= 3) arguments[3] else "normal"
sizes <- if (length(arguments) >= 4) {
  as.integer(strsplit(arguments[4], ",")[[1]])
} else c(100L, 300L)
seed <- if (length(arguments) >= 5) as.integer(arguments[5]) else 0L
bandwidth <- if (length(arguments) >= 6) arguments[6] else "median"
draw <- switch(kind, normal = rnorm, t3 = function(m) rt(m, 3))
for (n in sizes) {
  set.seed(seed + 1000 * V + n)
  warned <- 0
  times <- numeric(sets)
  found <- t(vapply(seq_len(sets), function(s) {
    x <- matrix(draw(V * n), n)
    times[s] <<- system.time(map <- withCallingHandlers(
      w_map(x, bandwidth = bandwidth, threads = 1, progress = FALSE),
      warning = function(w) {
        warned <<- warned + 1
        invokeRestart("muffleWarning")
      }))[["elapsed"]]
    others <- map$table$var2 == "(all others)"
    p <- map$table$p.adjusted
    c(any = any(p < 0.05), pairs = any(p[!others] < 0.05),
      others = any(p[others] < 0.05),
      others_1 = mean(map$table$p.value[others] < 0.01),
      pairs_1 = mean(map$table$p.value[!others] < 0.01))
  }, numeric(5)))
  r <- colMeans(found)
  cat(sprintf(paste("%d %s columns, %d rows, %s, %d maps: family-wise error %.1f%%",
                    "(SE %.1f), pairs %.1f%%, against the others %.1f%%; p below 1%%:",
                    "against the others %.2f, pairs %.2f times the nominal;",
                    "warnings %d; time median %.3f s, largest %.3f s\n"),
              V, kind, n, bandwidth, sets, 100 * r[["any"]],
              100 * sqrt(r[["any"]] * (1 - r[["any"]]) / sets), 100 * r[["pairs"]],
              100 * r[["others"]], r[["others_1"]] / 0.01, r[["pairs_1"]] / 0.01,
              warned, median(times), max(times)))
}
