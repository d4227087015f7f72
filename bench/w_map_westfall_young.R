# The family-wise error rate of permutation maps (method = "permutation")
# with Westfall and Young's step-down maximum (the default) and with Holm's
# adjustment of the same p-values, over data sets of several sizes: the
# share of data sets where some row whose null hypothesis holds has an
# adjusted p-value below 0.05. Columns are standard normal;
# - "independent": every column independent of the others;
# - "one pair": the second column is the first plus normal noise of
#   standard deviation 0.5, so the pair and the two against the others are
#   false, every other row true;
# - "signs": the first three columns are random signs x, y and x y, pairwise
#   independent but not independent: their three pairs are true, their
#   rows against the others false.
# Holm's adjustment cannot go below m / (B + 1) over m rows, above 0.05 at
# B = 199 for 10 rows or more: its column shows that. Then the rows of
# mtcars found (adjusted p < 0.05) with B = 999 by each.
# Rscript bench/w_map_westfall_young.R [data sets per size]
# (400: about 4 minutes on one thread)
library(Bexil)

arguments <- commandArgs(trailingOnly = TRUE)
sets <- if (length(arguments) > 0) as.integer(arguments[1]) else 400L
B <- 199
sizes <- list(c(V = 4, n = 30), c(V = 6, n = 40), c(V = 8, n = 100),
              c(V = 10, n = 60))

draw <- function(kind, V, n) {
  x <- matrix(rnorm(V * n), n)
  if (kind == "one pair") x[, 2] <- x[, 1] + 0.5 * rnorm(n)
  if (kind == "signs") {
    x[, 1:2] <- sample(c(-1, 1), 2 * n, replace = TRUE)
    x[, 3] <- x[, 1] * x[, 2]
  }
  colnames(x) <- paste0("x", seq_len(V))
  x
}

# Which rows of the map hold their null hypothesis.
true_rows <- function(kind, table) {
  others <- table$var2 == "(all others)"
  involved <- switch(kind, independent = character(0),
                     "one pair" = c("x1", "x2"), signs = c("x1", "x2", "x3"))
  false <- if (kind == "one pair") {
    (table$var1 == "x1" & table$var2 == "x2") |
      (others & table$var1 %in% involved)
  } else {
    others & table$var1 %in% involved
  }
  !false
}

set.seed(20261218)
cat(sprintf("B = %d, %d data sets per size; rate (standard error)\n", B, sets))
for (kind in c("independent", "one pair", "signs")) {
  for (size in sizes) {
    rejected <- matrix(FALSE, sets, 2,
                       dimnames = list(NULL, c("westfall-young", "holm")))
    seconds <- 0
    for (s in seq_len(sets)) {
      x <- draw(kind, size[["V"]], size[["n"]])
      seconds <- seconds + system.time(
        map <- w_map(x, method = "permutation", B = B, threads = 1,
                     adjust = "westfall-young"))[["elapsed"]]
      table <- map$table
      true <- true_rows(kind, table)
      holm <- stats::p.adjust(table$p.value, "holm")
      rejected[s, ] <- c(any(table$p.adjusted[true] < 0.05),
                         any(holm[true] < 0.05))
    }
    rate <- colMeans(rejected)
    se <- sqrt(rate * (1 - rate) / sets)
    cat(sprintf(paste("%-11s %2d columns, %3d rows (%2d tests): Westfall-Young",
                      "%4.1f%% (%.1f), Holm %4.1f%% (%.1f); %.3f s a map\n"),
                kind, size[["V"]], size[["n"]], nrow(table), 100 * rate[1],
                100 * se[1], 100 * rate[2], 100 * se[2], seconds / sets))
  }
}

set.seed(1)
westfall_young <- w_map(mtcars, method = "permutation", B = 999, threads = 1)
holm <- stats::p.adjust(westfall_young$table$p.value, "holm")
cat(sprintf(paste("mtcars, B = 999, %d rows: found %d by Westfall and Young's",
                  "maximum (smallest adjusted p %.3f), %d by Holm's",
                  "(smallest %.3f)\n"),
            nrow(westfall_young$table),
            sum(westfall_young$table$p.adjusted < 0.05),
            min(westfall_young$table$p.adjusted), sum(holm < 0.05), min(holm)))
