# Kernels on subsets of a variable's columns, for a signal in two of its
# five: y = x1 x2 + N(0, 1), x of 5 normal columns, 100 rows. The gamma
# test's rejections at 5% of x against y, of the smallest p-value over the
# 10 pairs of columns and the whole x times 11 (Bonferroni), over the pairs
# alone times 10, over the 5 columns, the pairs and x times 16, and of the
# pair (x1, x2) alone, the oracle (docs/power.md, fifth round).
#
#   Rscript bench/column_subsets.R [sets]
suppressPackageStartupMessages(library(Bexil))

args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 300L
pairs <- utils::combn(5, 2, simplify = FALSE)
gamma_p <- function(x, y) w_test(x, y, method = "gamma")$p.value
rejected <- t(vapply(seq_len(sets), function(i) {
  set.seed(777000 + i)
  n <- 100
  x <- matrix(rnorm(5 * n), n)
  y <- x[, 1] * x[, 2] + rnorm(n)
  whole <- gamma_p(x, y)
  by_pair <- vapply(pairs, function(S) gamma_p(x[, S], y), numeric(1))
  single <- vapply(1:5, function(j) gamma_p(x[, j], y), numeric(1))
  c("x" = whole,
    "pairs and x, Bonferroni" = min(1, 11 * min(by_pair, whole)),
    "pairs, Bonferroni" = min(1, 10 * min(by_pair)),
    "columns, pairs and x, Bonferroni" = min(1, 16 * min(single, by_pair, whole)),
    "(x1, x2) alone" = by_pair[1]) <= 0.05
}, logical(5)))
print(round(100 * colMeans(rejected), 1))
