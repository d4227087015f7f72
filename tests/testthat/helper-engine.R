engine_w <- function(x, sizes = rep(1L, ncol(x)), kernel = "gaussian",
                     moments = FALSE, threads = 1L, base = FALSE) {
  .Call(w_engine_cpp, x, as.integer(sizes), kernel, moments, base, threads, NULL)
}

engine_replicates <- function(x, sizes, kernel, perms, threads = 1L,
                              base = engine_w(x, sizes, kernel, base = TRUE)$base) {
  .Call(w_replicates_cpp, x, as.integer(sizes), kernel, base, perms, threads)
}

# W and the gamma moments from their definitions, with n-by-n kernel
# matrices, one per variable. `kernel` names one kernel for every column or
# one per column; a "gram" column's rows are read as row numbers from 0
# into the next matrix of `grams`.
engine_reference <- function(x, sizes, kernel, grams = list()) {
  columns <- split(seq_len(ncol(x)), rep(seq_along(sizes), sizes))
  kernel <- rep_len(kernel, ncol(x))
  gram_of <- cumsum(kernel == "gram")
  differences <- function(l) outer(x[, l], x[, l], "-")
  column_kernel <- function(l) {
    switch(kernel[l],
           gaussian = exp(-differences(l)^2),
           laplace = 1 / (1 + differences(l)^2),
           discrete = 1 * (differences(l) == 0),
           gram = grams[[gram_of[l]]][x[, l] + 1, x[, l] + 1])
  }
  K <- lapply(columns, function(cols) Reduce(`*`, lapply(cols, column_kernel)))
  n <- nrow(x)
  m1 <- mean(Reduce(`*`, K))
  m2 <- mean(Reduce(`*`, lapply(K, rowMeans)))
  m3 <- prod(vapply(K, mean, numeric(1)))
  moments <- rbind(a = vapply(K, mean, numeric(1)),
                   b = vapply(K, function(k) mean(k^2), numeric(1)),
                   c = vapply(K, function(k) mean(rowMeans(k)^2), numeric(1)))
  list(W = n * (m1 - 2 * m2 + m3), moments = unname(moments))
}

# Replicate b's permutations of variables 2 .. V applied to the rows of x.
permuted_rows <- function(x, sizes, perms, b) {
  columns <- split(seq_len(ncol(x)), rep(seq_along(sizes), sizes))
  V <- length(sizes)
  for (v in seq_len(V)[-1]) {
    x[, columns[[v]]] <- x[perms[, (b - 1) * (V - 1) + v - 1], columns[[v]]]
  }
  x
}

random_perms <- function(n, replicates, variables) {
  matrix(replicate(replicates * (variables - 1), sample.int(n)), n)
}

# The data x prepared as w_test() prepares them, each column a variable at
# its median-heuristic bandwidth.
prepared_columns <- function(x, kernel = "gaussian") {
  variables <- Bexil:::as_variables(x, NULL, list(x = "x"), na.fail, NULL)
  Bexil:::prepare_variables(variables, kernel, "median", TRUE, NULL)
}
