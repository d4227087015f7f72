# The family-wise error rate of w_map() with its defaults (gamma p-values,
# Holm's adjustment) on 8 independent columns: the share of data sets where
# some row of the map (28 pairs, 8 variables against the others) has an
# adjusted p-value below 0.05, split into the rows that reject (pairs or
# variables against the others), by number of rows and kind of column:
# normal, t with 3 degrees of freedom, and half categorical (2 to 5 levels)
# and half normal. The map's time against one w_stat() of the same data is
# measured on the first data set of each cell, one thread, processor time.
# Pooled over the data sets, the rows' own p-values (before the adjustment)
# below 1% and below 0.05 / 36 (Holm's first threshold for 36 rows) are
# given as multiples of the share expected of exact p-values, for the pairs
# and for the rows against the others apart.
#   Rscript bench/w_map_tails.R [data sets] [sizes, comma-separated] [seed]
#     [kinds, comma-separated: normal, t3, categorical] [file]
# With a file, each data set's line (rows, kind, data set, then the seven
# figures above) is appended to it as soon as its map is done, so that a
# long run stopped early keeps what it measured.
library(Bexil)
arguments <- commandArgs(trailingOnly = TRUE)
sets <- if (length(arguments) >= 1) as.integer(arguments[1]) else 400L
sizes <- if (length(arguments) >= 2) {
  as.integer(strsplit(arguments[2], ",")[[1]])
} else c(50L, 300L, 1000L, 3000L)
seed <- if (length(arguments) >= 3) as.integer(arguments[3]) else 20261218L
kinds <- list(
  normal = function(n) matrix(rnorm(8 * n), n),
  t3 = function(n) matrix(rt(8 * n, 3), n),
  categorical = function(n) data.frame(lapply(1:8, function(i) {
    if (i %% 2 == 1) factor(sample(letters[1:(2 + i %% 4)], n, TRUE)) else rnorm(n)
  })))
if (length(arguments) >= 4) {
  kinds <- kinds[strsplit(arguments[4], ",")[[1]]]
}
each_file <- if (length(arguments) >= 5) arguments[5] else NULL
processor <- function(expr) {
  t <- system.time(expr)
  t[["user.self"]] + t[["sys.self"]]
}
first <- 0.05 / 36
for (n in sizes) for (kind in names(kinds)) {
  set.seed(seed + n)
  ratio <- NA_real_
  rejected <- vapply(seq_len(sets), function(s) {
    x <- kinds[[kind]](n)
    if (s == 1) {
      # R's JIT compiles the package's functions at their second call, which
      # took more than the timed calls themselves: two untimed calls of
      # each on a few rows first.
      for (warm in 1:2) {
        w_map(x[1:60, ], threads = 1, progress = FALSE)
        w_stat(x[1:60, ], threads = 1)
      }
      map_time <- processor(map <- w_map(x, threads = 1, progress = FALSE))
      stat_time <- processor(w_stat(x, threads = 1))
      ratio <<- map_time / max(stat_time, 1e-3)
    } else {
      map <- w_map(x, threads = 1, progress = FALSE)
    }
    others <- map$table$var2 == "(all others)"
    p <- map$table$p.adjusted
    raw <- map$table$p.value
    figures <- c(any = any(p < 0.05), pairs = any(p[!others] < 0.05),
                 others = any(p[others] < 0.05),
                 pairs_1 = mean(raw[!others] < 0.01),
                 others_1 = mean(raw[others] < 0.01),
                 pairs_first = mean(raw[!others] < first),
                 others_first = mean(raw[others] < first))
    if (!is.null(each_file)) {
      cat(n, kind, s, format(figures, digits = 15), "\n", file = each_file,
          append = TRUE)
    }
    figures
  }, numeric(7))
  rate <- rowMeans(rejected)
  cat(sprintf(paste("%6d rows, %-11s family-wise error %4.1f%% (SE %.1f; pairs %.1f%%,",
                    "against the others %.1f%%), %d data sets; map / w_stat %.1f\n"),
              n, kind, 100 * rate[["any"]],
              100 * sqrt(rate[["any"]] * (1 - rate[["any"]]) / sets),
              100 * rate[["pairs"]], 100 * rate[["others"]], sets, ratio))
  cat(sprintf(paste("        rows' p-values over the nominal: pairs %.2f below 1%%,",
                    "%.2f below 0.05/36; against the others %.2f and %.2f\n"),
              rate[["pairs_1"]] / 0.01, rate[["pairs_first"]] / first,
              rate[["others_1"]] / 0.01, rate[["others_first"]] / first))
}
