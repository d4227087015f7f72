# Categorical variables, by hand: what a discrete variable costs beside a
# numeric one, and the level and power of the tests with categories.
#
#   Rscript bench/categorical.R [rounds] [data sets]
#
# Timings are medians over the rounds in this one process; rates are shares
# of the data sets with a p-value at or below 0.05 (Monte Carlo standard
# error about 0.7 points at 1000 data sets for a rate near 5%); 0 data sets
# times only.
library(Bexil)
args <- as.integer(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args) >= 1) args[1] else 5L
sets <- if (length(args) >= 2) args[2] else 1000L

cat("One pass (W) and 199 replicates, n = 2000, 5 one-column variables, one thread;\n")
cat("the kinds alternate within each round, so that other load hits all alike\n")
set.seed(1)
n <- 2000L
numbers <- matrix(rnorm(n * 5), n)
codes <- matrix(as.double(sample(1:4, n * 5, replace = TRUE)), n)
perms <- matrix(replicate(199 * 4, sample.int(n)), n)
kinds <- list(
  "5 Gaussian" = rep("gaussian", 5),
  "4 Gaussian, 1 discrete" = c(rep("gaussian", 4), "discrete"),
  "1 Gaussian, 4 discrete" = c("gaussian", rep("discrete", 4)),
  "5 discrete" = rep("discrete", 5))
runs <- lapply(kinds, function(kernel) {
  x <- ifelse(matrix(kernel == "discrete", n, 5, byrow = TRUE), codes, numbers)
  base <- .Call(Bexil:::w_engine_cpp, x, rep(1L, 5), kernel, FALSE, TRUE, 1L, NULL)$base
  list(pass = function() .Call(Bexil:::w_engine_cpp, x, rep(1L, 5), kernel, FALSE, FALSE, 1L, NULL),
       replicates = function() .Call(Bexil:::w_replicates_cpp, x, rep(1L, 5), kernel, base,
                                     perms, 1L))
})
elapsed <- function(run, repeats) {
  system.time(for (i in seq_len(repeats)) run(), gcFirst = FALSE)[["elapsed"]] / repeats
}
times <- array(NA_real_, c(rounds, length(kinds), 2))
for (r in seq_len(rounds)) {
  for (k in seq_along(kinds)) {
    times[r, k, 1] <- elapsed(runs[[k]]$pass, 5L)
    times[r, k, 2] <- elapsed(runs[[k]]$replicates, 1L)
  }
}
medians <- apply(times, c(2, 3), stats::median)
for (k in seq_along(kinds)) {
  cat(sprintf("  %-24s W %.4f s (%.2f of 5 Gaussian)  199 replicates %.3f s (%.2f)\n",
              names(kinds)[k], medians[k, 1], medians[k, 1] / medians[1, 1],
              medians[k, 2], medians[k, 2] / medians[1, 2]))
}

rate <- function(make, method, B = 199L) {
  mean(vapply(seq_len(sets), function(i) {
    suppressWarnings(w_test(make(), method = method, B = B, threads = 1L)$p.value)
  }, numeric(1)) <= 0.05)
}

mixed <- function(n) {
  function() data.frame(x = rnorm(n), f = factor(sample(letters[1:4], n, replace = TRUE)),
                        g = sample(c("u", "v"), n, replace = TRUE))
}
categories <- function(n) {
  function() data.frame(f = factor(sample(letters[1:4], n, replace = TRUE)),
                        g = factor(sample(letters[1:3], n, replace = TRUE)))
}
# The spread of x, not its mean, depends on the category.
spread <- function(n) {
  function() {
    f <- factor(sample(letters[1:4], n, replace = TRUE))
    data.frame(x = rnorm(n) * c(a = 0.5, b = 1, c = 2, d = 1)[as.character(f)], f = f)
  }
}

if (sets == 0) quit(save = "no")
cat(sprintf("\nRejection rates at the 5%% level, %d data sets each, B = 199\n", sets))
set.seed(2)
for (case in list(list("independent: x, 4-level f, 2-level g", mixed, c(30L, 100L)),
                  list("independent: 4-level f, 3-level g", categories, c(30L, 100L)),
                  list("dependent: spread of x by 4-level f", spread, c(30L, 60L, 120L)))) {
  for (n in case[[3]]) {
    cat(sprintf("  %-40s n = %3d  permutation %5.1f%%  gamma %5.1f%%\n", case[[1]], n,
                100 * rate(case[[2]](n), "permutation"), 100 * rate(case[[2]](n), "gamma")))
  }
}
