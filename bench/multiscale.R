# Time of the multiscale permutation test (seven scales) against the
# median-bandwidth permutation test with the same B, one thread, on the same
# data in this one R process.
#
#   Rscript bench/multiscale.R [rounds] [B]
#
# The two runs alternate within a round, so that other load on the machine
# hits both alike; the ratio is taken in each round and its median over the
# rounds reported, with the median times.
library(Bexil)
args <- as.integer(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args) >= 1) args[1] else 5L
B <- if (length(args) >= 2) args[2] else 199L

elapsed <- function(run) {
  gc()
  system.time(run())[["elapsed"]]
}

cases <- list(
  "500 rows, 2 variables" = function() list(rnorm(500), rnorm(500)),
  "2000 rows, 2 variables" = function() list(rnorm(2000), rnorm(2000)),
  "2000 rows, 3 variables" = function() list(rnorm(2000), rnorm(2000), rnorm(2000)),
  "2000 rows, (2 columns, 1)" = function() list(matrix(rnorm(4000), 2000), rnorm(2000)),
  "2000 rows, exponential kernel" = function() list(rnorm(2000), rnorm(2000)),
  "2000 rows, numbers and a factor" = function() {
    list(rnorm(2000), factor(sample(4, 2000, TRUE)))
  })

set.seed(1)
rows <- lapply(names(cases), function(name) {
  data <- cases[[name]]()
  kernel <- if (grepl("exponential", name)) "exponential" else "gaussian"
  times <- t(vapply(seq_len(rounds), function(r) {
    c(median = elapsed(function() {
        w_test(data, kernel = kernel, B = B, threads = 1, progress = FALSE)
      }),
      multiscale = elapsed(function() {
        w_test(data, kernel = kernel, bandwidth = "multiscale", B = B,
               threads = 1, progress = FALSE)
      }))
  }, numeric(2)))
  data.frame(case = name, median_s = median(times[, "median"]),
             multiscale_s = median(times[, "multiscale"]),
             ratio = median(times[, "multiscale"] / times[, "median"]))
})
result <- do.call(rbind, rows)
print(result, digits = 3, row.names = FALSE)
