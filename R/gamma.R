# The gamma approximation of the null distribution of W (Pfister, Buehlmann,
# Schoelkopf and Peters 2018, Kernel-based tests for joint independence,
# JRSS-B): moments of the null distribution from three averages of each
# column's kernel matrix.

# a = mean K, b = mean K^2 and c = (1/n^3) sum_j (sum_k K(j, k))^2 for one
# column, its kernel matrix computed a block of rows at a time so that at
# most about 2^16 kernel values exist at once.
kernel_averages <- function(v, kern) {
  n <- length(v)
  height <- max(1L, 2^16 %/% n)
  sum_k <- 0
  sum_k2 <- 0
  sum_row2 <- 0
  for (a in seq(1L, n, by = height)) {
    block <- kern(outer(v[a:min(a + height - 1L, n)], v, "-"))
    sum_k <- sum_k + sum(block)
    sum_k2 <- sum_k2 + sum(block * block)
    sum_row2 <- sum_row2 + sum(rowSums(block)^2)
  }
  c(a = sum_k / n^2, b = sum_k2 / n^2, c = sum_row2 / n^3)
}

# Shape and scale of the gamma distribution with the null mean and variance
# of W for n rows and the columns' kernel averages (a d-column matrix with
# rows a, b, c). The variance estimate needs n > 4d - 3.
gamma_parameters <- function(averages, n) {
  d <- ncol(averages)
  n <- as.numeric(n)
  a_l <- averages["a", ]
  b_l <- averages["b", ]
  c_l <- averages["c", ]
  A <- prod(a_l)
  A_without <- vapply(seq_len(d), function(l) prod(a_l[-l]), numeric(1))
  C_without <- vapply(seq_len(d), function(l) prod(c_l[-l]), numeric(1))

  mean_w <- (1 - sum(A_without) + (d - 1) * A) / n

  pairs <- utils::combn(d, 2)
  t7 <- 2 * sum(vapply(seq_len(ncol(pairs)), function(k) {
    r <- pairs[1, k]
    s <- pairs[2, k]
    c_l[r] * c_l[s] * prod(a_l[-c(r, s)])^2
  }, numeric(1)))
  terms <- c(prod(b_l),
             (d - 1)^2 * A^2,
             2 * (d - 1) * prod(c_l),
             sum(b_l * A_without^2),
             -2 * sum(b_l * C_without),
             -2 * (d - 1) * sum(c_l * A_without^2),
             t7)
  # f1 / f2 as one product of ratios: f1 and f2 alone overflow for many
  # columns.
  i <- seq_len(2 * d - 3)
  f1_over_f2 <- (n - 2 * d) / (n * (n - 1) * (n - 2)) *
    prod((n - 2 * d - i) / (n - 2 - i))
  var_w <- 2 * f1_over_f2 * sum(terms)

  c(shape = mean_w^2 / var_w, scale = n * var_w / mean_w)
}

# p-value and gamma parameters for W of the columns of x. A column that never
# varies has a kernel of 1 everywhere and leaves W unchanged, but it would
# change the moments, whose formulas depend on the number of columns: only
# the varying columns count. With fewer than two of them, W is 0 whatever the
# order of the rows: the null distribution is a point mass, no gamma
# distribution, and the p-value is 1.
gamma_null <- function(x, w, kernel, call) {
  n <- nrow(x)
  x <- x[, varying_columns(x), drop = FALSE]
  d <- ncol(x)
  if (d < 2) {
    return(list(p.value = 1, parameter = c(shape = NA_real_, scale = NA_real_)))
  }
  if (n <= 4 * d - 3) {
    abort(sprintf(paste(
      "the gamma approximation needs more than 4p - 3 = %d rows for p = %d",
      "varying columns, and x has %d; use method = \"permutation\"."),
      4 * d - 3, d, n), call)
  }
  kern <- kernel_function(kernel)
  averages <- vapply(seq_len(d), function(l) kernel_averages(x[, l], kern),
                     numeric(3))
  parameter <- gamma_parameters(averages, n)
  list(p.value = stats::pgamma(w, shape = parameter[["shape"]],
                               scale = parameter[["scale"]],
                               lower.tail = FALSE),
       parameter = parameter)
}
