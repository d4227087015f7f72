# How far into the tail the gamma method's p-values hold: rejection rates at
# the 5%, 1% and 0.1% levels on independent data, for the tail that
# w_test() takes (exact permutation mean and variance, and the shape of the
# large-sample law: its own tail for two variables, a shifted gamma with its
# skewness for more) and for the plain gamma of the same mean and variance,
# from the same calls.
# The cells are those where the plain gamma's tail was found too light: two
# normal variables of 200 rows, three t (3 degrees of freedom) of 100, five
# normals of 50, plus two of 1000 rows. Usage:
#   Rscript bench/gamma_tails.R [data sets per cell] [seed] [cores]
library(Bexil)
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 5000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 1L
cores <- if (length(args) >= 3) as.integer(args[3]) else 1L
cells <- data.frame(d = c(2, 3, 5, 2), n = c(200, 100, 50, 1000),
                    data = c("normal", "t3", "normal", "normal"))
draw <- function(k, data) if (data == "normal") stats::rnorm(k) else stats::rt(k, 3)
run_cell <- function(i) {
  cell <- cells[i, ]
  set.seed(seed * 1000 + i)
  p <- vapply(seq_len(reps), function(r) {
    x <- matrix(draw(cell$n * cell$d, cell$data), cell$n)
    test <- w_test(x, method = "gamma", threads = 1, progress = FALSE)
    mean <- test$parameter[["mean"]]
    variance <- test$parameter[["sd"]]^2
    c(tail = test$p.value,
      plain = stats::pgamma(test$statistic[["W"]], shape = mean^2 / variance,
                            scale = variance / mean, lower.tail = FALSE))
  }, numeric(2))
  levels <- c(0.05, 0.01, 0.001)
  rates <- 100 * outer(levels, seq_len(2), function(l, m) {
    vapply(seq_along(l), function(k) mean(p[m[k], ] <= l[k]), numeric(1))
  })
  data.frame(cell = sprintf("%d %s x %d", cell$d, cell$data, cell$n),
             level = 100 * levels, tail = rates[, 1], plain = rates[, 2])
}
started <- Sys.time()
table <- do.call(rbind, parallel::mclapply(seq_len(nrow(cells)), run_cell,
                                           mc.cores = cores))
cat(sprintf("Rejection rates (%%) on %d independent data sets a cell, seed %d; %.1f minutes\n",
            reps, seed, as.numeric(difftime(Sys.time(), started, units = "mins"))))
print(table, row.names = FALSE, digits = 3)
pooled <- aggregate(cbind(tail, plain) ~ level, table[table$cell != "2 normal x 1000", ], mean)
cat("The first three cells pooled:\n")
print(pooled, row.names = FALSE, digits = 3)
