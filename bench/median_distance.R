# Time of the exact median of the squared distances between rows (the
# median-heuristic bandwidth) against one W of the same matrix, for one and
# five columns at n = 2000 and 20000, in this one R process.
#
#   Rscript bench/median_distance.R [rounds]
#
# default 3 rounds (each round at n = 20000, q = 5 takes about a minute).
# The median and W alternate so that other load on the machine hits both
# alike; medians over the rounds are compared, of the elapsed time and of this
# process's CPU time.
library(Bexil)

args <- as.integer(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args) >= 1) args[1] else 3L

timed <- function(run) {
  t <- system.time(run())
  c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}

set.seed(1)
rows <- list()
for (n in c(2000, 20000)) {
  for (q in c(1, 5)) {
    x <- matrix(rnorm(n * q), n, q)
    median_times <- w_times <- matrix(NA_real_, rounds, 2)
    for (r in seq_len(rounds)) {
      median_times[r, ] <- timed(function() .Call(Bexil:::median_sq_distance_cpp, x, FALSE))
      w_times[r, ] <- timed(function() .Call(Bexil:::TmW_Gauss_cpp, x))
    }
    m <- apply(median_times, 2, median)
    w <- apply(w_times, 2, median)
    rows[[length(rows) + 1]] <- data.frame(
      n = n, q = q,
      median_s = m[1], W_s = w[1], ratio = m[1] / w[1],
      median_cpu_s = m[2], W_cpu_s = w[2], cpu_ratio = m[2] / w[2])
  }
}
table <- do.call(rbind, rows)
rownames(table) <- NULL
print(format(table, digits = 3), row.names = FALSE)
