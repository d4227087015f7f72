# Small calls and the replicates' threads, in this one R process:
# - w_stat() and a gamma w_test() at n = 300, p = 3, one thread, against the
#   exact routine alone on the same matrix (the targets: at most 1.5 and 2
#   times its time);
# - the median of one column's distances (the median heuristic) at 300, 1e5
#   and 1e6 rows, against one sort of the column in C (R's sort.int with
#   method "quick"): the selection costs a few sorts, where a pass over all
#   pairs would grow as n^2;
# - a permutation test at n = 500, p = 5 on one and on two threads, B = 199
#   and 999 (the target: at least 1.8 times as fast on two).
#
#   Rscript bench/small_calls.R [rounds]
#
# Runs alternate within a round, so that other load on the machine hits all
# alike, and the medians over the rounds are compared (elapsed time). Calls
# of milliseconds are timed as a batch of repeats.
library(Bexil)
args <- as.integer(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args) >= 1) args[1] else 9L

# Elapsed and CPU seconds (every thread's) of one run.
timed <- function(run, repeats) {
  t <- system.time(for (i in seq_len(repeats)) run())
  c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]]) /
    repeats
}

compare <- function(title, runs, repeats = 1L, cpu = FALSE) {
  times <- array(NA_real_, c(rounds, length(runs), 2),
                 dimnames = list(NULL, names(runs), c("elapsed", "cpu")))
  for (r in seq_len(rounds)) {
    for (k in seq_along(runs)) times[r, k, ] <- timed(runs[[k]], repeats)
  }
  medians <- apply(times, c(2, 3), stats::median)
  cat(sprintf("\n%s (%d rounds, median elapsed seconds)\n", title, rounds))
  print(signif(medians[, "elapsed"], 3))
  if (cpu) {
    cat("median CPU seconds, all threads\n")
    print(signif(medians[, "cpu"], 3))
  }
  invisible(if (cpu) medians else medians[, "elapsed"])
}

set.seed(1)
small <- matrix(stats::rnorm(300 * 3), 300)
small_calls <- compare("n = 300, p = 3, one thread", cpu = TRUE, list(
  exact = function() .Call(Bexil:::TmW_Gauss_cpp, small),
  w_stat = function() w_stat(small, standardize = FALSE, threads = 1),
  "w_stat, standardized" = function() w_stat(small, threads = 1),
  gamma = function() w_test(small, method = "gamma", standardize = FALSE,
                            threads = 1),
  "gamma, standardized" = function() w_test(small, method = "gamma",
                                            threads = 1)), repeats = 200L)

medians <- list()
for (n in c(300, 1e5, 1e6)) {
  column <- matrix(stats::rnorm(n))
  repeats <- if (n == 300) 2000L else 1L
  medians[[format(n)]] <- compare(sprintf("median of one column's distances, n = %g", n), list(
    median = function() .Call(Bexil:::median_sq_distance_cpp, column, FALSE),
    sort = function() sort.int(column[, 1], method = "quick")), repeats = repeats)
}

set.seed(2)
mid <- matrix(stats::rnorm(500 * 5), 500)
# progress = TRUE as in an interactive session, with a delay no run reaches.
options(Bexil.progress.delay = 1e6)
permutation <- compare("permutation test, n = 500, p = 5", list(
  "B = 199, 1 thread" = function() w_test(mid, B = 199, standardize = FALSE, threads = 1),
  "B = 199, 2 threads" = function() w_test(mid, B = 199, standardize = FALSE, threads = 2),
  "B = 199, 2 threads, progress" = function() w_test(mid, B = 199, standardize = FALSE,
                                                     threads = 2, progress = TRUE),
  "B = 999, 1 thread" = function() w_test(mid, B = 999, standardize = FALSE, threads = 1),
  "B = 999, 2 threads" = function() w_test(mid, B = 999, standardize = FALSE, threads = 2)),
  cpu = TRUE)

cat("\nRatios\n")
# On one thread, CPU time is the time the call took without the waits that
# other processes on the machine impose.
to_exact <- function(a, kind) small_calls[a, kind] / small_calls["exact", kind]
for (kind in c("elapsed", "cpu")) {
  cat(sprintf("  w_stat / exact routine, %s: %.2f (standardized: %.2f)\n", kind,
              to_exact("w_stat", kind), to_exact("w_stat, standardized", kind)))
  cat(sprintf("  gamma w_test / exact routine, %s: %.2f (standardized: %.2f)\n", kind,
              to_exact("gamma", kind), to_exact("gamma, standardized", kind)))
}
for (n in names(medians)) {
  cat(sprintf("  median / sort at n = %s: %.2f\n", n,
              medians[[n]][["median"]] / medians[[n]][["sort"]]))
}
ratio <- function(a, b, kind = "elapsed") permutation[a, kind] / permutation[b, kind]
cat(sprintf("  permutation, 1 thread / 2 threads: %.2f with B = 199 (%.2f with progress), %.2f with B = 999\n",
            ratio("B = 199, 1 thread", "B = 199, 2 threads"),
            ratio("B = 199, 1 thread", "B = 199, 2 threads, progress"),
            ratio("B = 999, 1 thread", "B = 999, 2 threads")))
# CPU time that two threads spend beyond one's: what the machine's other
# load does not explain away.
cat(sprintf("  permutation, CPU time of 2 threads / 1 thread: %.2f with B = 199, %.2f with B = 999\n",
            ratio("B = 199, 2 threads", "B = 199, 1 thread", "cpu"),
            ratio("B = 999, 2 threads", "B = 999, 1 thread", "cpu")))
