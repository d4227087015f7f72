# The family-wise error rate of w_map() with its default adjustment (Holm)
# on 8 independent normal columns of 100 rows: the share of data sets where
# some row of the map (28 pairs, 8 variables against the others) has an
# adjusted p-value below 0.05, with the tails of its default (gamma
# p-values, rows that the adjustment turns on tested again by permutations)
# with the gamma p-values alone, and with method = "permutation" and
# B = 999 on every fourth data set (slower).
# Rscript bench/w_map_tails.R [data sets]
library(Bexil)

arguments <- commandArgs(trailingOnly = TRUE)
sets <- if (length(arguments) > 0) as.integer(arguments[1]) else 400L
set.seed(20261217)
rejected <- matrix(FALSE, sets, 2, dimnames = list(NULL, c("map", "gamma alone")))
permutation <- logical(0)
permuted <- integer(sets)
seconds <- 0
for (s in seq_len(sets)) {
  x <- matrix(rnorm(800), 100)
  seconds <- seconds + system.time(map <- w_map(x, threads = 1))[["elapsed"]]
  rejected[s, ] <- c(any(map$table$p.adjusted < 0.05),
                     any(p.adjust(map$gamma.p.value, "holm") < 0.05))
  permuted[s] <- sum(map$permuted > 0)
  if (s %% 4 == 0) {
    x <- matrix(rnorm(800), 100)
    permutation <- c(permutation, any(w_map(x, method = "permutation", B = 999,
                                            threads = 1)$table$p.adjusted < 0.05))
  }
}
rate <- c(colMeans(rejected), `permutation, B = 999` = mean(permutation))
size <- c(sets, sets, length(permutation))
cat(sprintf("%d data sets, %.2f s each; rows tested by permutations: %.2f per map\n",
            sets, seconds / sets, mean(permuted)))
cat(sprintf("family-wise rejection rate, %s: %.1f%% of %d (standard error %.1f)\n",
            names(rate), 100 * rate, size, 100 * sqrt(rate * (1 - rate) / size)),
    sep = "")
