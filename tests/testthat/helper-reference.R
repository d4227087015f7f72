# W computed the slow way, in plain R loops, in exactly the order of
# floating-point operations that the compiled statistic follows: a work
# matrix per row, both orders of every pair, single running products and
# column sums as two running sums over even and odd rows. R's sum() and
# prod() accumulate in long double, so they are not used.
reference_w <- function(x, kernel = c("gaussian", "laplace")) {
  kernel <- match.arg(kernel)
  k <- switch(kernel,
              gaussian = function(d) exp(-(d * d)),
              laplace = function(d) 1 / (d * d + 1))
  running_product <- function(v) {
    r <- 1
    for (e in v) r <- r * e
    r
  }
  n <- nrow(x)
  p <- ncol(x)
  s <- numeric(p)
  pair_sum <- 0
  row_sum <- 0
  for (j in seq_len(n)) {
    a <- matrix(1, n, p)
    for (i in seq_len(n)) {
      if (i == j) next
      h <- k(x[j, , drop = TRUE] - x[i, , drop = TRUE])
      if (i < j) {
        pair_sum <- pair_sum + running_product(h)
        s <- s + h
      }
      a[i, ] <- h
    }
    col_sums <- numeric(p)
    for (l in seq_len(p)) {
      even <- 0  # rows 0, 2, 4, ... counted from zero
      odd <- 0
      for (i in seq_len(n)) {
        if (i %% 2 == 1) even <- even + a[i, l] else odd <- odd + a[i, l]
      }
      col_sums[l] <- odd + even
    }
    row_sum <- row_sum + running_product(col_sums)
  }
  pair_sum <- pair_sum + pair_sum
  f <- 1
  for (l in seq_len(p)) f <- f * ((s[l] + s[l]) + n)
  t1 <- f / n^(2 * p - 1)
  t2 <- (pair_sum + n) / n
  t3 <- (row_sum + row_sum) / n^p
  (t1 + t2) - t3
}

# Bit-identical doubles; any two NaNs count as equal, since which NaN payload
# (R's NA or another NaN) survives IEEE arithmetic is up to the compiler.
expect_same_double <- function(object, expected) {
  if (is.na(expected)) {
    expect_true(is.na(object), label = format(object))
  } else {
    expect_identical(object, expected)
  }
}
