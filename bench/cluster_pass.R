# The engine's pass over the pairs of rows (W with the gamma moments, at the
# median-heuristic bandwidths) on one and two threads of this process and on
# one and two local worker processes of one thread each, by hand:
#   Rscript bench/cluster_pass.R [n] [p] [rounds]
# Every run must give the same double; the times are medians over the rounds,
# the workers' start-up left out (they are started once).
library(Bexil)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[1] else 50000
p <- if (length(args) >= 2) args[2] else 5
rounds <- if (length(args) >= 3) args[3] else 3

set.seed(1)
x <- matrix(rnorm(n * p), n)
variables <- Bexil:::as_variables(x, NULL, list(x = "x", y = "y"), stats::na.fail,
                                  NULL)
prepared <- Bexil:::prepare_variables(variables, "gaussian", "median", TRUE, NULL)
pass <- function(threads, workers = NULL) {
  Bexil:::engine_pass(prepared, TRUE, FALSE, threads, workers)
}
one_worker <- Bexil:::start_workers(1, NULL)
two_workers <- Bexil:::start_workers(2, NULL)
runs <- list(
  "1 thread" = function() pass(1L),
  "2 threads" = function() pass(2L),
  "cl = 1 worker, 1 thread" = function() pass(1L, one_worker),
  "cl = 2 workers, 1 thread each" = function() pass(2L, two_workers))
times <- matrix(NA_real_, rounds, length(runs), dimnames = list(NULL, names(runs)))
results <- list()
for (r in seq_len(rounds)) {
  for (name in names(runs)) {
    gc()
    times[r, name] <- system.time(results[[name]] <- runs[[name]]())[["elapsed"]]
  }
}
Bexil:::stop_workers(one_worker)
Bexil:::stop_workers(two_workers)
same <- vapply(results, identical, logical(1), results[[1]])
median_time <- apply(times, 2, stats::median)
cat(sprintf("n = %d, p = %d, %d rounds; W = %.17g\n", n, p, rounds, results[[1]]$W))
print(data.frame(seconds = round(median_time, 2),
                 speedup = round(median_time[1] / median_time, 2),
                 same_double = same))
pairs_per_second <- n * (n - 1) / 2 / median_time[[1]]
cat(sprintf("one thread: %.3g pairs of rows a second at p = %d\n", pairs_per_second, p))
