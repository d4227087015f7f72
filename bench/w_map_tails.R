# The family-wise error rate of w_map() with its default adjustment (Holm)
# on 8 independent normal columns of 100 rows: the share of data sets where
# some row of the map (28 pairs, 8 variables against the others) has an
# adjusted p-value below 0.05, with the tails of its default (gamma
# p-values, rows that the adjustment turns on tested again by permutations)
# and with the gamma p-values alone. Rscript bench/w_map_tails.R [data sets]
library(Bexil)

arguments <- commandArgs(trailingOnly = TRUE)
sets <- if (length(arguments) > 0) as.integer(arguments[1]) else 400L
set.seed(20261217)
rejected <- matrix(FALSE, sets, 2, dimnames = list(NULL, c("map", "gamma alone")))
permuted <- integer(sets)
started <- proc.time()[["elapsed"]]
for (s in seq_len(sets)) {
  map <- w_map(matrix(rnorm(800), 100), threads = 1)
  rejected[s, ] <- c(any(map$table$p.adjusted < 0.05),
                     any(p.adjust(map$gamma.p.value, "holm") < 0.05))
  permuted[s] <- sum(map$permuted > 0)
}
rate <- colMeans(rejected)
cat(sprintf("%d data sets, %.2f s each; rows tested by permutations: %.2f per map\n",
            sets, (proc.time()[["elapsed"]] - started) / sets, mean(permuted)))
cat(sprintf("family-wise rejection rate, %s: %.1f%% (standard error %.1f)\n",
            names(rate), 100 * rate, 100 * sqrt(rate * (1 - rate) / sets)), sep = "")
