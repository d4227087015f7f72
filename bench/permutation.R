# Time of the permutation test of w_test() against dHSIC's permutation test
# of the same data with the same kernel (dHSIC's Gaussian kernel with
# bandwidth sqrt(1/2) is exp(-d^2)), in this one R process.
#
#   Rscript bench/permutation.R [n] [p] [B] [rounds]
#
# defaults n = 500, p = 5, B = 199, 7 rounds. The runs alternate so that
# other load on the machine hits all alike; the medians are compared, of the
# elapsed time and of this process's CPU time, which other processes on a
# busy machine disturb less (every run here uses one core). The gamma
# approximations are timed too.
library(Bexil)
if (!requireNamespace("dHSIC", quietly = TRUE)) {
  stop("the benchmark compares with dHSIC: install.packages(\"dHSIC\")")
}

args <- as.integer(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[1] else 500L
p <- if (length(args) >= 2) args[2] else 5L
B <- if (length(args) >= 3) args[3] else 199L
rounds <- if (length(args) >= 4) args[4] else 7L

set.seed(1)
x <- matrix(rnorm(n * p), n, p)

timed <- function(run) {
  t <- system.time(run())
  c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}
runs <- list(
  "w_test, permutation" = function() w_test(x, B = B, standardize = FALSE),
  "dHSIC, permutation" = function() {
    dHSIC::dhsic.test(x, matrix.input = TRUE, method = "permutation", B = B,
                      kernel = "gaussian.fixed", bandwidth = sqrt(1 / 2))
  },
  "w_test, gamma" = function() {
    w_test(x, method = "gamma", standardize = FALSE)
  },
  "dHSIC, gamma" = function() {
    dHSIC::dhsic.test(x, matrix.input = TRUE, method = "gamma",
                      kernel = "gaussian.fixed", bandwidth = sqrt(1 / 2))
  })

times <- array(NA_real_, c(rounds, length(runs), 2),
               dimnames = list(NULL, names(runs), c("elapsed", "cpu")))
for (r in seq_len(rounds)) {
  for (k in seq_along(runs)) times[r, k, ] <- timed(runs[[k]])
}

cat(sprintf("n = %d, p = %d, B = %d, %d rounds, one process\n\n", n, p, B,
            rounds))
medians <- apply(times, c(2, 3), stats::median)
print(data.frame(`elapsed, median s` = round(medians[, "elapsed"], 3),
                 `elapsed, min s` = round(apply(times[, , "elapsed"], 2, min), 3),
                 `CPU, median s` = round(medians[, "cpu"], 3),
                 check.names = FALSE))
ratio <- medians["w_test, permutation", ] / medians["dHSIC, permutation", ]
cat(sprintf(paste("\nw_test's permutation test takes %.2f of dHSIC's elapsed",
                  "time and %.2f of its CPU time\n"),
            ratio[["elapsed"]], ratio[["cpu"]]))
