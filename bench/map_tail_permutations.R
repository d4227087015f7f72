# The tails of a gamma map's rows against all the others against many
# permutations of single data sets: for each row, the share of permutations
# of the variable's rows (the others keeping theirs) whose W passes each
# tail's nominal point, over the nominal. Two tails from W's exact
# permutation mean and variance: the shifted gamma with the large-sample
# skewness (the gamma method's for more than two variables), and with W's
# exact third moment, the others' tr(B0^3) dense or as the map takes it
# (the engine's 8 fixed probes where their spread allows, docs/map_tail.md;
# dense otherwise, near the factor's).
#   Rscript bench/map_tail_permutations.R [data sets] [rows] [permutations]
#     [seed] [kind: t3 or normal]
library(Bexil)
arguments <- commandArgs(trailingOnly = TRUE)
sets <- if (length(arguments) >= 1) as.integer(arguments[1]) else 5L
n <- if (length(arguments) >= 2) as.integer(arguments[2]) else 300L
permutations <- if (length(arguments) >= 3) as.integer(arguments[3]) else 10000L
seed <- if (length(arguments) >= 4) as.integer(arguments[4]) else 41000L
kind <- if (length(arguments) >= 5) arguments[5] else "t3"
levels <- c(0.01, 0.001)
internal <- asNamespace("Bexil")

centered <- function(K) {
  K <- sweep(K, 1, rowMeans(K))
  sweep(K, 2, colMeans(K))
}

# The point beyond which a tail's probability is alpha.
nominal_point <- function(tail, alpha, mean, sd) {
  stats::uniroot(function(w) log(tail(w)) - log(alpha),
                 c(mean, mean + 60 * sd), tol = 1e-10 * sd)$root
}

set.seed(seed)
beyond <- matrix(0, 3, length(levels),
                 dimnames = list(c("large-sample skewness",
                                   "exact third moment, dense tr(B0^3)",
                                   "exact third moment, the map's tr(B0^3)"),
                                 levels))
rows <- 0
probes <- 0
for (s in seq_len(sets)) {
  x <- if (kind == "t3") matrix(rt(8 * n, 3), n) else matrix(rnorm(8 * n), n)
  map <- w_map(x, threads = 1)
  scaled <- sweep(scale(x), 2, unname(map$bandwidth), "/")
  variables <- internal$as_variables(scaled, NULL, list(x = "x"), na.fail, NULL)
  prepared <- internal$prepare_variables(variables, "gaussian", 1, FALSE, NULL)
  kernels <- lapply(seq_len(8), function(v) exp(-as.matrix(dist(scaled[, v]))^2))
  products <- lapply(seq_len(8), function(v) Reduce(`*`, kernels[-v]))
  members <- cbind(diag(8) == 1, diag(8) != 1)
  invariants <- internal$kernel_invariants(
    prepared, members, sapply(c(kernels, products), rowSums),
    rep(c(FALSE, TRUE), each = 8), 1L)
  for (v in seq_len(8)) {
    test <- w_test(scaled[, v], scaled[, -v], method = "gamma", bandwidth = 1,
                   standardize = FALSE)
    mean <- test$parameter[["mean"]]
    sd <- test$parameter[["sd"]]
    A <- centered(kernels[[v]])
    B <- centered(products[[v]])
    a <- invariants[, v]
    b <- invariants[, 8 + v]
    trace_cube <- function(M) {
      M0 <- M - sum(diag(M)) / (n - 1) * (diag(n) - 1 / n)
      sum((M0 %*% M0) * M0)
    }
    a[["t3"]] <- trace_cube(A)
    probed <- b[["t3"]]
    b[["t3"]] <- trace_cube(B)
    dense <- internal$exact_third_moment(a, b, n) / n^3 / sd^3
    if (probed_used <- b[["t3_se"]] <= internal$probe_relative_error * abs(probed)) {
      b[["t3"]] <- probed
    }
    skews <- c(test$parameter[["skewness"]], dense,
               internal$exact_third_moment(a, b, n) / n^3 / sd^3)
    values <- vapply(seq_len(permutations), function(p) {
      order <- sample.int(n)
      sum(A * B[order, order]) / n
    }, numeric(1))
    for (m in 1:3) {
      tail <- function(w) internal$moment_tail(w, mean, sd^2, skews[m])
      for (l in seq_along(levels)) {
        beyond[m, l] <- beyond[m, l] +
          mean(values >= nominal_point(tail, levels[l], mean, sd))
      }
    }
    rows <- rows + 1
    probes <- probes + probed_used
  }
}
cat(sprintf(paste("%s columns, %d rows, %d data sets, %d rows against the",
                  "others, %d permutations each (seed %d): the share beyond",
                  "each nominal point over the nominal\n"),
            kind, n, sets, rows, permutations, seed))
print(round(sweep(beyond / rows, 2, levels, "/"), 2))
cat(sprintf("the probes' tr(B0^3) taken for %d of the %d rows\n", probes, rows))
