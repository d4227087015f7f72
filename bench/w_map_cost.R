# The cost of a gamma map against one w_stat() of the same data, by number
# of rows: 8 independent normal columns, one thread, processor time (user
# and system), each timed over max(3, 30000 / rows) calls, in one process.
# With `sets` > 1 the calls are spread over that many data sets (seeds 1,
# 2, ...): the map's rows against the others take the third moment only
# where their tail is below 0.2, so its cost depends on the data.
#   Rscript bench/w_map_cost.R [sizes, comma-separated] [sets]
library(Bexil)
arguments <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(arguments) >= 1) {
  as.integer(strsplit(arguments[1], ",")[[1]])
} else c(300L, 1000L, 3000L, 10000L)
sets <- if (length(arguments) >= 2) as.integer(arguments[2]) else 1L
processor <- function(expr) {
  t <- system.time(expr)
  t[["user.self"]] + t[["sys.self"]]
}
for (n in sizes) {
  data <- lapply(seq_len(sets), function(s) {
    set.seed(s)
    matrix(rnorm(8 * n), n)
  })
  calls <- max(3, round(3e4 / n / sets)) * sets
  which <- rep_len(seq_len(sets), calls)
  stat <- processor(for (i in which) w_stat(data[[i]], threads = 1)) / calls
  map <- processor(for (i in which) w_map(data[[i]], threads = 1, progress = FALSE)) / calls
  cat(sprintf("%6d rows: w_stat %.4f s, w_map %.4f s, ratio %.2f (%d calls each, %d data sets)\n",
              n, stat, map, map / stat, calls, sets))
}
