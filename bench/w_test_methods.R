# Time of w_test() against dHSIC's dhsic.test() on the same data, both at
# their default median-heuristic bandwidth, in this one R process, of the
# gamma method against W alone (w_stat()), and the peak memory of w_test()
# on a large data set in fresh processes.
#
#   Rscript bench/w_test_methods.R [rounds]
#
# Runs alternate within a round so that other load on the machine hits all
# alike; the medians over the rounds are compared (elapsed time: the
# threaded runs use several cores). Calls that take milliseconds are timed
# as a batch of repeats.
library(Bexil)
if (!requireNamespace("dHSIC", quietly = TRUE)) {
  stop("the benchmark compares with dHSIC: install.packages(\"dHSIC\")")
}
args <- as.integer(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args) >= 1) args[1] else 5L

# Each timing starts after a garbage collection, so that no run pays for
# the garbage of the one before (dHSIC's n-by-n matrices).
elapsed <- function(run, repeats) {
  gc()
  system.time(for (i in seq_len(repeats)) run())[["elapsed"]] / repeats
}

compare <- function(title, runs, repeats = 1L) {
  times <- matrix(NA_real_, rounds, length(runs),
                  dimnames = list(NULL, names(runs)))
  for (r in seq_len(rounds)) {
    for (k in seq_along(runs)) times[r, k] <- elapsed(runs[[k]], repeats)
  }
  medians <- apply(times, 2, stats::median)
  cat(sprintf("\n%s (%d rounds, median elapsed seconds)\n", title, rounds))
  print(round(medians, 4))
  invisible(medians)
}

set.seed(1)
big <- matrix(rnorm(3000 * 5), 3000)
small <- matrix(rnorm(300 * 3), 300)
mid <- matrix(rnorm(500 * 5), 500)

gamma_big <- compare("gamma, n = 3000, p = 5, one thread", list(
  bexil = function() w_test(big, method = "gamma", standardize = FALSE,
                            threads = 1),
  W = function() w_stat(big, standardize = FALSE, threads = 1),
  dHSIC = function() dHSIC::dhsic.test(big, matrix.input = TRUE,
                                       method = "gamma")))
gamma_small <- compare("gamma, n = 300, p = 3, one thread", list(
  bexil = function() w_test(small, method = "gamma", standardize = FALSE,
                            threads = 1),
  W = function() w_stat(small, standardize = FALSE, threads = 1),
  dHSIC = function() dHSIC::dhsic.test(small, matrix.input = TRUE,
                                       method = "gamma")), repeats = 20L)
permutation <- compare("permutation, n = 500, p = 5, B = 199", list(
  "bexil, 1 thread" = function() w_test(mid, B = 199, standardize = FALSE,
                                        threads = 1),
  "bexil, 2 threads" = function() w_test(mid, B = 199, standardize = FALSE,
                                         threads = 2),
  dHSIC = function() dHSIC::dhsic.test(mid, matrix.input = TRUE,
                                       method = "permutation", B = 199)))

cat("\nRatios\n")
cat(sprintf("  gamma, n = 3000, p = 5: dHSIC / bexil = %.1f\n",
            gamma_big[["dHSIC"]] / gamma_big[["bexil"]]))
cat(sprintf("  gamma, n = 300, p = 3: dHSIC / bexil = %.1f\n",
            gamma_small[["dHSIC"]] / gamma_small[["bexil"]]))
cat(sprintf("  gamma test / W alone: %.2f at n = 3000, p = 5; %.2f at n = 300, p = 3\n",
            gamma_big[["bexil"]] / gamma_big[["W"]],
            gamma_small[["bexil"]] / gamma_small[["W"]]))
cat(sprintf("  permutation: dHSIC / bexil on 1 thread = %.1f\n",
            permutation[["dHSIC"]] / permutation[["bexil, 1 thread"]]))
cat(sprintf("  permutation: 1 thread / 2 threads = %.2f\n",
            permutation[["bexil, 1 thread"]] /
              permutation[["bexil, 2 threads"]]))

# Peak memory (growth of the resident set's high-water mark) of one call in
# a fresh R process, against the size of the data.
peak_mb <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "library(Bexil)",
    "hwm <- function() as.numeric(gsub('[^0-9]', '', grep('^VmHWM:', readLines('/proc/self/status'), value = TRUE))) / 1024",
    "set.seed(1); x <- matrix(rnorm(20000 * 5), 20000)",
    "invisible(w_stat(x[1:10, ], threads = 2)); invisible(gc())",
    "before <- hwm()", code, "cat(hwm() - before, '\\n')"), script)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), script,
                     stdout = TRUE, stderr = FALSE))
}
if (file.exists("/proc/self/status")) {
  cat("\nPeak memory at n = 20000, p = 5 (the data: 0.8 MB), MB above the start\n")
  cat(sprintf("  w_stat: %.1f\n", peak_mb("invisible(w_stat(x, threads = 2))")))
  cat(sprintf("  w_test, gamma: %.1f\n",
              peak_mb("invisible(w_test(x, method = 'gamma', threads = 2))")))
  cat(sprintf("  w_test, permutation, B = 9: %.1f\n",
              peak_mb("invisible(w_test(x, B = 9, threads = 2))")))
}
