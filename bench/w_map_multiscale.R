# The multiscale dependence map, w_map(bandwidth = "multiscale"), against
# the median map on the same data sets, both by the same method: "gamma"
# (gamma p-values, Holm's adjustment) or "permutation" (each row w_test()'s
# multiscale Q by B permutations, Westfall and Young's adjustment; the
# median map by permutations too):
# - level: on 8 independent normal columns of 100 rows, the share of data
#   sets where some row of the map (28 pairs, 8 variables against the
#   others) has an adjusted p-value of at most 0.05;
# - power: y = sin(4 x) + noise (sd 1 and 0.5), x uniform on (0, 2 pi),
#   n = 200, among three independent normal columns (10 pairs, 5 against the
#   others): the share of data sets where the pair x ~ y has an adjusted
#   p-value of at most 0.05, and where some row of the independent columns
#   alone (their pairs and each against all the others) does;
# - cost: the seconds of one map on one thread, 8 normal columns of 100
#   rows, the multiscale map against the median map (run it under two
#   builds to compare them).
# Each method draws from its own seed, those of the figures in ?w_map.
# Rscript bench/w_map_multiscale.R level [data sets] [method] [B]
# Rscript bench/w_map_multiscale.R power [data sets per noise level] [method] [B]
# Rscript bench/w_map_multiscale.R cost [data sets] [method] [B]
library(Bexil)

arguments <- commandArgs(trailingOnly = TRUE)
part <- if (length(arguments) > 0) arguments[1] else "level"
sets <- if (length(arguments) > 1) as.integer(arguments[2]) else 300L
method <- if (length(arguments) > 2) arguments[3] else "gamma"
B <- if (length(arguments) > 3) as.integer(arguments[4]) else 199L
set.seed(if (method == "gamma") 20261218 else 20261219)
maps <- function(data) {
  seconds <- system.time(
    multiscale <- w_map(data, bandwidth = "multiscale", method = method,
                        B = B, threads = 1)
  )[["elapsed"]]
  median_seconds <- system.time(
    median <- w_map(data, method = method, B = B, threads = 1)
  )[["elapsed"]]
  list(median = median, multiscale = multiscale,
       seconds = c(median = median_seconds, multiscale = seconds))
}
report <- function(what, hits, size) {
  rate <- mean(hits)
  cat(sprintf("%s: %.1f%% of %d (standard error %.1f)\n", what, 100 * rate,
              size, 100 * sqrt(rate * (1 - rate) / size)))
}
about <- sprintf("%s%s", method,
                 if (method == "permutation") sprintf(", B = %d", B) else "")
if (part == "cost") {
  seconds <- 0
  for (s in seq_len(sets)) seconds <- seconds + maps(matrix(rnorm(800), 100))$seconds
  cat(sprintf(paste("8 normal columns, n = 100, %s, one thread: median map",
                    "%.3f s, multiscale map %.3f s (mean of %d)\n"),
              about, seconds[["median"]] / sets, seconds[["multiscale"]] / sets, sets))
} else if (part == "level") {
  rejected <- matrix(FALSE, sets, 2, dimnames = list(NULL, c("median", "multiscale")))
  seconds <- 0
  for (s in seq_len(sets)) {
    both <- maps(matrix(rnorm(800), 100))
    seconds <- seconds + both$seconds
    rejected[s, ] <- c(any(both$median$table$p.adjusted <= 0.05),
                       any(both$multiscale$table$p.adjusted <= 0.05))
  }
  cat(sprintf(paste("8 independent normal columns, n = 100, %s; multiscale",
                    "map %.2f s each, median map %.3f s\n"),
              about, seconds[["multiscale"]] / sets, seconds[["median"]] / sets))
  for (k in colnames(rejected)) {
    report(sprintf("family-wise rejection rate, %s map", k), rejected[, k], sets)
  }
} else {
  for (noise in c(1, 0.5)) {
    found <- matrix(FALSE, sets, 4, dimnames = list(NULL, c(
      "x ~ y found, median map", "x ~ y found, multiscale map",
      "a null row rejected, median map", "a null row rejected, multiscale map")))
    seconds <- 0
    for (s in seq_len(sets)) {
      n <- 200
      x <- runif(n, 0, 2 * pi)
      both <- maps(data.frame(x = x, y = sin(4 * x) + noise * rnorm(n),
                              a = rnorm(n), b = rnorm(n), c = rnorm(n)))
      seconds <- seconds + both$seconds
      p <- cbind(both$median$table$p.adjusted, both$multiscale$table$p.adjusted)
      table <- both$median$table
      null <- !table$var1 %in% c("x", "y") & !table$var2 %in% c("x", "y")
      found[s, ] <- c(p[1, ] <= 0.05, any(p[null, 1] <= 0.05),
                      any(p[null, 2] <= 0.05))
    }
    cat(sprintf(paste("y = sin(4 x) + %g noise, n = 200, with 3 independent",
                      "columns, %s; multiscale map %.2f s each\n"),
                noise, about, seconds[["multiscale"]] / sets))
    for (k in colnames(found)) report(paste0("  ", k), found[, k], sets)
  }
}
