# How often the gamma approximation rejects independence at the 5% level on
# independent normal variables (one column each, default bandwidth), by
# number of rows n and of variables d; the table in ?w_test and the region
# where w_test() warns come from it. Usage:
#   Rscript bench/gamma_level.R [data sets per cell]
library(Bexil)
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 2000L
rows <- c(10, 20, 30, 50, 100, 200, 500)
variables <- c(2, 3, 5, 10)
set.seed(2026)
rates <- sapply(variables, function(d) {
  vapply(rows, function(n) {
    if (n <= 4 * d - 3) return(NA_real_)
    rejected <- vapply(seq_len(reps), function(i) {
      x <- matrix(rnorm(n * d), n, d)
      suppressWarnings(w_test(x, method = "gamma", threads = 1)$p.value) <= 0.05
    }, logical(1))
    mean(rejected)
  }, numeric(1))
})
dimnames(rates) <- list(n = rows, d = variables)
cat(sprintf("Rejection rate at the 5%% level, %d data sets per cell\n", reps))
print(round(100 * rates, 1))
