# The gamma approximation of the null distribution of W (Pfister, Buehlmann,
# Schoelkopf and Peters 2018, Kernel-based tests for joint independence,
# JRSS-B): moments of the null distribution from three averages of each
# variable's kernel matrix.

# Shape and scale of the gamma distribution with the null mean and variance
# of W for n rows and the variables' kernel averages (a d-column matrix with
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

# W, its p-value and the gamma parameters for prepared variables. A variable
# that never varies has a kernel of 1 everywhere and leaves W unchanged, but
# it would change the moments, whose formulas depend on the number of
# variables: only the varying ones count. With fewer than two of them, W is 0
# whatever the order of the rows: the null distribution is a point mass, no
# gamma distribution, and the p-value is 1.
gamma_null <- function(prepared, threads, call) {
  n <- nrow(prepared$data)
  varying <- prepared$varying
  d <- sum(varying)
  if (d >= 2 && n <= 4 * d - 3) {
    abort(sprintf(paste(
      "the gamma approximation needs more than 4d - 3 = %d rows for d = %d",
      "variables that vary, and the data have %d; use method =",
      "\"permutation\"."), 4 * d - 3, d, n), call)
  }
  pass <- engine_pass(prepared, d >= 2, FALSE, threads)
  w <- variables_w(prepared, threads, pass)
  if (d < 2) {
    return(list(w = w, p.value = 1,
                parameter = c(shape = NA_real_, scale = NA_real_)))
  }
  if (gamma_is_liberal(n, d)) {
    warning(simpleWarning(sprintf(paste(
      "with %d rows for %d variables the gamma approximation rejects",
      "independence too often (the rates measured at the 5%% level are in",
      "?w_test); method = \"permutation\" holds its level."), n, d), call))
  }
  parameter <- gamma_parameters(pass$moments[, varying, drop = FALSE], n)
  list(w = w,
       p.value = stats::pgamma(w, shape = parameter[["shape"]],
                               scale = parameter[["scale"]],
                               lower.tail = FALSE),
       parameter = parameter)
}

# Where the gamma approximation rejected independence in more than 7.5% of
# the simulated data sets at the 5% level (bench/gamma_level.R, table in
# ?w_test): below about 10 d^2 rows for d >= 3 variables, and at 10 rows for
# two.
gamma_is_liberal <- function(n, d) {
  (d >= 3 && n < 10 * d^2) || (d == 2 && n <= 10)
}
