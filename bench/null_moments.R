# Accuracy of the exact null moments of W as w_test() computes them (in
# double, or double-double where the cancellation asks for it) against the
# same formulas in exact rational arithmetic (the gmp package), from the same
# kernel averages a, b, c: relative errors of the mean and the variance for
# n up to a million rows and d up to 50 variables. The averages are those of
# standard normal variables at their median-heuristic bandwidth (estimated
# on 2000 rows, each variable's bandwidth scaled by a factor between 0.5 and
# 2), with the diagonal's share for n rows. Also: how much the exact variance
# moves when a, b and c move by one part in 10^15 (its condition), and the
# time of one evaluation. Usage: Rscript bench/null_moments.R
library(Bexil)
if (!requireNamespace("gmp", quietly = TRUE)) {
  stop("the gmp package is needed: install.packages(\"gmp\")")
}
set.seed(1)
m <- 2000
off_diagonal <- t(vapply(seq_len(50), function(v) {
  x <- stats::rnorm(m)
  d2 <- outer(x, x, "-")^2
  h2 <- stats::median(d2[upper.tri(d2)]) * stats::runif(1, 0.5, 2)^2
  k <- exp(-d2 / h2)
  diag(k) <- NA
  row_means <- rowMeans(k, na.rm = TRUE)
  c(mu = mean(k, na.rm = TRUE), mu2 = mean(k^2, na.rm = TRUE),
    rows = mean(row_means^2))
}, numeric(3)))
averages_for <- function(n, d) {
  o <- off_diagonal[seq_len(d), , drop = FALSE]
  a <- (1 + (n - 1) * o[, "mu"]) / n
  b <- (1 + (n - 1) * o[, "mu2"]) / n
  c_avg <- ((1 + (n - 1) * o[, "mu"])^2 +
              (n - 1)^2 * (o[, "rows"] - o[, "mu"]^2)) / n^2
  rbind(a = a, b = b, c = c_avg)
}
# The formulas of R/null_moments.R in exact rational arithmetic, written
# here on their own so that the engine's evaluation is checked against an
# independent one.
exact <- function(averages, n) {
  q <- function(x) gmp::as.bigq(x)
  n <- q(n)
  n2 <- n * n
  falling <- function(x, m) {
    for (i in seq_len(m) - 1) x <- x / (n - i)
    x
  }
  products <- NULL
  for (v in seq_len(ncol(averages))) {
    a <- q(averages[1, v])
    b <- q(averages[2, v])
    c_avg <- q(averages[3, v])
    total <- a * n2
    s1 <- total - n
    s2 <- b * n2 - n
    squares <- c_avg * n2 * n
    q_rows <- squares - n - 2 * s1
    s1_q <- s1 + q_rows
    f <- list(s1 = falling(s1, 2), s2 = falling(s2, 2),
              shared = falling(q_rows - s2, 3),
              apart4 = falling(s1 * s1 - 4 * q_rows + 2 * s2, 4), a = a,
              with_row = falling(s1_q, 2) / n,
              apart3 = falling(total * s1 - 2 * s1_q, 3) / n, c = c_avg,
              rows_apart = falling((total * total - squares) / n2, 2))
    products <- if (is.null(products)) f else Map(`*`, products, f)
  }
  p <- products
  count2 <- n * (n - 1)
  count3 <- count2 * (n - 2)
  count4 <- count3 * (n - 3)
  m1 <- count2 * p$s1 / n2
  m3 <- p$a
  centred <- m1 - 2 * m3
  variance <- ((count2 * 2 * p$s2 + count3 * 4 * p$shared +
                  count4 * p$apart4) / n2 / n2 -
                 4 * (count2 * 2 * p$with_row + count3 * p$apart3) / n2 / n +
                 4 * (n * p$c + count2 * p$rows_apart) / n2 -
                 centred * centred) * n2
  c(mean = as.numeric(1 + n * (m1 - m3)), variance = as.numeric(variance))
}
rows <- list()
for (n in c(100, 1e3, 1e4, 1e5, 1e6)) {
  for (d in c(2, 5, 10, 50)) {
    averages <- averages_for(n, d)
    got <- Bexil:::null_moments(averages, n)
    want <- exact(averages, n)
    nudged <- averages * (1 + 1e-15 * matrix(sample(c(-1, 1), 3 * d, TRUE), 3))
    moved <- exact(nudged, n)
    seconds <- system.time(for (i in 1:20) Bexil:::null_moments(averages, n))
    rows[[length(rows) + 1]] <- data.frame(
      n = n, d = d, mean = signif(want[["mean"]], 4),
      variance = signif(want[["variance"]], 4),
      error_mean = signif(abs(got[["mean"]] / want[["mean"]] - 1), 2),
      error_variance = signif(abs(got[["variance"]] / want[["variance"]] - 1), 2),
      condition = signif(abs(moved[["variance"]] / want[["variance"]] - 1) /
                           1e-15, 2),
      ms = signif(1000 * seconds[["elapsed"]] / 20, 2))
  }
}
print(do.call(rbind, rows), row.names = FALSE)
