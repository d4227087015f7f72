# The cost of a gamma map against one w_stat() of the same data, by number
# of rows: 8 independent normal columns, one thread, processor time (user
# and system), each timed over max(3, 30000 / rows) calls, in one process.
#   Rscript bench/w_map_cost.R [sizes, comma-separated]
library(Bexil)
arguments <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(arguments) >= 1) {
  as.integer(strsplit(arguments[1], ",")[[1]])
} else c(300L, 1000L, 3000L, 10000L)
processor <- function(expr) {
  t <- system.time(expr)
  t[["user.self"]] + t[["sys.self"]]
}
for (n in sizes) {
  set.seed(1)
  x <- matrix(rnorm(8 * n), n)
  calls <- max(3, round(3e4 / n))
  stat <- processor(for (i in seq_len(calls)) w_stat(x, threads = 1)) / calls
  map <- processor(for (i in seq_len(calls)) w_map(x, threads = 1, progress = FALSE)) / calls
  cat(sprintf("%6d rows: w_stat %.4f s, w_map %.4f s, ratio %.2f (%d calls each)\n",
              n, stat, map, map / stat, calls))
}
