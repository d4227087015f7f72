# The exact third central moment of a map's row "a variable against all
# the others" over the permutations of that variable's rows, and how far the
# gamma method's large-sample skewness falls below it (docs/map_tail.md).
#
# A row's W is T / n with T(pi) = sum_ij A_ij B_pi(i)pi(j), A = H K H for
# the variable's kernel K, B = H L H for L the product of the others'
# kernels, H = I - 11'/n. A0 = A - tr(A) / (n - 1) H has zero row sums too
# and gives T(pi) - E[T] for every pi, since sum_ij H_ij B_pi(i)pi(j) =
# tr(B): the central moments are raw moments of A0 and B0, in which every
# term with a trace vanishes. Derived over the set partitions of the six
# index positions; the closed form holds from 6 rows on, and is checked
# here against every permutation of 6 to 8 rows.
#
#   Rscript bench/third_moment.R [rows] [seed]
library(Bexil)

# The invariants of the trace-free part of a matrix with zero row sums.
trace_free_invariants <- function(A) {
  n <- nrow(A)
  A0 <- A - sum(diag(A)) / (n - 1) * (diag(n) - 1 / n)
  d <- diag(A0)
  squares <- rowSums(A0 * A0)
  c(t2 = sum(squares), s2 = sum(d^2), s3 = sum(d^3), c3 = sum(A0^3),
    p = sum(d * squares), q = sum(d * (A0 %*% d)),
    t3 = sum((A0 %*% A0) * A0))
}

# The third moment's coefficients, as the package takes them: mu3 = sum
# over x, y of x_A y_B N_xy(n) / (n (n - 1) ... (n - 5)); checked below
# against every permutation.
third_moment_coefficients <- Bexil:::third_moment_coefficients

exact_moments <- function(A, B) {
  n <- nrow(A)
  a <- trace_free_invariants(A)
  b <- trace_free_invariants(B)
  variance <- (2 * (n - 1) * (n - 2) * a[["t2"]] * b[["t2"]] -
               2 * n * (n - 1) * (a[["t2"]] * b[["s2"]] + a[["s2"]] * b[["t2"]]) +
               n^2 * (n + 1) * a[["s2"]] * b[["s2"]]) / prod(n - 0:3)
  third <- c(a[c("s3", "c3", "p", "q", "t3")] %*%
             third_moment_coefficients(n) %*% b[c("s3", "c3", "p", "q", "t3")])
  c(mean = sum(diag(A)) * sum(diag(B)) / (n - 1), variance = variance,
    third = third, skewness = third / variance^1.5)
}

centered <- function(K) {
  K <- sweep(K, 1, rowMeans(K))
  sweep(K, 2, colMeans(K))
}

all_permutations <- function(n) {
  if (n == 1) return(matrix(1L, 1, 1))
  p <- all_permutations(n - 1)
  do.call(rbind, lapply(seq_len(n), function(i) cbind(i, ifelse(p >= i, p + 1L, p))))
}

# Against every permutation: random matrices and kernels of heavy tails.
set.seed(20261219)
worst <- 0
for (n in 6:8) {
  for (kind in c("random", "kernels")) {
    if (kind == "random") {
      X <- matrix(rnorm(n * n), n)
      Y <- matrix(rexp(n * n), n)
      A <- centered(X + t(X))
      B <- centered(Y + t(Y))
    } else {
      A <- centered(exp(-as.matrix(dist(rt(n, 3)))^2))
      B <- centered(exp(-as.matrix(dist(matrix(rnorm(7 * n), n)))^2 / 7))
    }
    values <- apply(all_permutations(n), 1, function(p) sum(A * B[p, p]))
    brute <- c(mean = mean(values), variance = mean((values - mean(values))^2),
               third = mean((values - mean(values))^3))
    exact <- exact_moments(A, B)[names(brute)]
    error <- max(abs(exact - brute) / abs(brute))
    worst <- max(worst, error)
    cat(sprintf("%d rows, %-7s: largest relative error %.1e\n", n, kind, error))
  }
}
stopifnot(worst < 1e-10)

# A map of independent t (3) columns: each row against all the others, its
# exact skewness against the gamma method's (the row is w_test() of the
# variable against the others' columns, at their own bandwidths).
arguments <- commandArgs(trailingOnly = TRUE)
n <- if (length(arguments) >= 1) as.integer(arguments[1]) else 300L
set.seed(if (length(arguments) >= 2) as.integer(arguments[2]) else 301L)
x <- matrix(rt(8 * n, 3), n)
map <- w_map(x, threads = 1)
rows <- as.data.frame(map)
scaled <- sweep(scale(x), 2, unname(map$bandwidth), "/")
kernels <- lapply(seq_len(8), function(v) exp(-as.matrix(dist(scaled[, v]))^2))
for (v in seq_len(8)) {
  A <- centered(kernels[[v]])
  B <- centered(Reduce(`*`, kernels[-v]))
  exact <- exact_moments(A, B)
  gamma <- w_test(scaled[, v], scaled[, -v], method = "gamma", bandwidth = 1,
                  standardize = FALSE)
  cat(sprintf(paste("%s against the others: W %.4f (map %.4f), null sd %.4f",
                    "(gamma method %.4f), skewness %.3f exact, %.3f by the",
                    "gamma method\n"),
              map$names[v], sum(A * B) / n,
              rows$W[rows$var1 == map$names[v] & rows$var2 == "(all others)"],
              sqrt(exact[["variance"]]) / n, gamma$parameter[["sd"]],
              exact[["skewness"]], gamma$parameter[["skewness"]]))
}
