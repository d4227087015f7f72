# Speed of w_map() on 20 one-column variables of 5,000 rows, one thread:
# the whole map (190 pairs and 20 variables against the others, gamma
# p-values) against one w_stat() of the same data, in the same process,
# interleaved, the median over rounds; and against dHSIC's
# dhsic.test(method = "gamma") over the same 210 tests, of which a few are
# timed and the time scaled to all of them. Both are on one thread, so the
# process's processor time (user and system) measures their work even on a
# machine shared with other jobs, where elapsed time varies from round to
# round; both are shown.
#   Rscript bench/w_map.R [rounds] [dHSIC tests timed]
library(Bexil)

arguments <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(arguments) >= 1) as.integer(arguments[1]) else 5L
timed <- if (length(arguments) >= 2) as.integer(arguments[2]) else 4L
n <- 5000
V <- 20
set.seed(1)
x <- matrix(rnorm(n * V), n, dimnames = list(NULL, sprintf("x%d", 1:V)))
x[, 2] <- x[, 1] + rnorm(n)  # a dependent pair, so that the map has one

seconds <- function(expr, processor = FALSE) {
  gc()
  t <- system.time(expr)
  if (processor) t[["user.self"]] + t[["sys.self"]] else t[["elapsed"]]
}
both <- function(expr) {
  gc()
  t <- system.time(expr)
  c(elapsed = t[["elapsed"]], processor = t[["user.self"]] + t[["sys.self"]])
}
times <- array(NA_real_, c(rounds, 2, 2),
               list(NULL, c("w_map", "w_stat"), c("elapsed", "processor")))
for (r in seq_len(rounds)) {
  times[r, "w_map", ] <- both(map <- w_map(x, threads = 1, progress = FALSE))
  times[r, "w_stat", ] <- both(w_stat(x, threads = 1, progress = FALSE))
}
median_time <- apply(times, 2:3, stats::median)
for (kind in c("processor", "elapsed")) {
  ratio <- times[, "w_map", kind] / times[, "w_stat", kind]
  cat(sprintf("%s time: w_map (%d tests) %.2f s, w_stat %.2f s, ratio %.2f (medians of %d rounds; ratios per round %s)\n",
              kind, nrow(map$table), median_time["w_map", kind],
              median_time["w_stat", kind],
              median_time["w_map", kind] / median_time["w_stat", kind], rounds,
              paste(format(ratio, digits = 3), collapse = ", ")))
}
median_time <- median_time[, "elapsed"]

if (requireNamespace("dHSIC", quietly = TRUE)) {
  pairs <- utils::combn(V, 2)
  dhsic_times <- vapply(seq_len(timed), function(t) {
    if (t %% 2 == 1) {
      i <- pairs[, t]
      seconds(dHSIC::dhsic.test(x[, i[1]], x[, i[2]], method = "gamma"))
    } else {
      seconds(dHSIC::dhsic.test(x[, t], x[, -t], method = "gamma"))
    }
  }, numeric(1))
  per_test <- stats::median(dhsic_times)
  cat(sprintf(paste("dHSIC gamma: %.2f s per test (median of %d: %s), %.0f s",
                    "for the 210 tests; w_map %.0f times faster\n"),
              per_test, timed, paste(format(dhsic_times, digits = 3), collapse = ", "),
              210 * per_test, 210 * per_test / median_time[["w_map"]]))
}
