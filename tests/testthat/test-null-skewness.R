# The skewness of W's null distribution against a brute-force reference:
# on the product of the variables' empirical distributions (every tuple of
# one row per variable, N = n^d points), W's limiting law is that of the
# joint kernel with every additive part projected out, whose cumulants are
# 2^(m-1) (m-1)! tr((G / N)^m).
brute_skewness <- function(grams) {
  n <- nrow(grams[[1]])
  tuples <- as.matrix(expand.grid(rep(list(seq_len(n)), length(grams))))
  N <- nrow(tuples)
  joint <- matrix(1, N, N)
  for (l in seq_along(grams)) {
    joint <- joint * grams[[l]][tuples[, l], tuples[, l]]
  }
  additive <- do.call(cbind, c(list(rep(1, N)), lapply(seq_along(grams), function(l) {
    outer(tuples[, l], seq_len(n - 1), `==`) * 1
  })))
  projection <- additive %*% MASS::ginv(additive)
  residual <- diag(N) - projection
  G <- residual %*% joint %*% residual / N
  G2 <- G %*% G
  8 * sum(diag(G2 %*% G)) / (2 * sum(diag(G2)))^1.5
}

gaussian_gram <- function(x, h) exp(-as.matrix(dist(x))^2 / h^2)

engine_skewness <- function(x, kernel = "gaussian") {
  variables <- Bexil:::as_variables(x, NULL, list(x = "x"), na.fail, NULL)
  prepared <- Bexil:::prepare_variables(variables, kernel, "median", TRUE, NULL)
  pass <- Bexil:::engine_pass(prepared, TRUE, FALSE, 1L)
  V <- length(prepared$sizes)
  parts <- Bexil:::kernel_parts(prepared, diag(V) == 1, pass$moments, 1L)
  list(skewness = Bexil:::null_skewness(parts), prepared = prepared, parts = parts)
}

test_that("the null skewness is that of the projected joint kernel, for two to four variables", {
  skip_if_not_installed("MASS")
  set.seed(31)
  cases <- list(
    two = list(a = rnorm(7), b = rt(7, 3)),
    three = list(a = rnorm(5), b = matrix(rnorm(10), 5), c = runif(5)),
    categories = list(a = rnorm(6), b = factor(c("u", "v", "u", "w", "v", "u")),
                      c = rnorm(6)),
    four = list(a = rnorm(4), b = rnorm(4), c = rexp(4), d = rnorm(4)))
  for (name in names(cases)) {
    x <- cases[[name]]
    found <- engine_skewness(x)
    p <- found$prepared
    grams <- lapply(seq_along(x), function(v) {
      columns <- Bexil:::variable_columns(p$sizes, v)
      if (is.factor(x[[v]])) return(outer(x[[v]], x[[v]], `==`) * 1)
      gaussian_gram(p$scaled[, columns, drop = FALSE], 1)
    })
    expect_equal(found$skewness, brute_skewness(grams), tolerance = 1e-8,
                 label = name)
  }
})

test_that("the factor's cube trace is exact for smooth kernels and a lower estimate for wide ones", {
  set.seed(32)
  n <- 300
  cube_trace <- function(K) {
    H <- diag(n) - 1 / n
    C <- H %*% K %*% H / n
    sum(diag(C %*% C %*% C))
  }
  one <- engine_skewness(list(a = rnorm(n), b = rt(n, 3)))
  grams <- lapply(1:2, function(v) gaussian_gram(one$prepared$scaled[, v], 1))
  expect_equal(unname(one$parts["tau3", ]), vapply(grams, cube_trace, 1),
               tolerance = 1e-6)
  # Five columns in one variable: a flat spectrum, cut off at the factor's
  # rank and bounded below beyond it.
  wide <- engine_skewness(list(a = matrix(rnorm(5 * n), n), b = rnorm(n)))
  exact <- cube_trace(gaussian_gram(wide$prepared$scaled[, 1:5], 1))
  expect_lte(wide$parts["tau3", 1], exact * (1 + 1e-8))
  expect_gt(wide$parts["tau3", 1], 0.8 * exact)
})

test_that("the shifted gamma's tail follows the permutation distribution where the gamma's is too light", {
  set.seed(33)
  B <- 20000
  cases <- list(list(x = matrix(rnorm(400), 200)),
                list(x = matrix(rt(300, 3), 100)))
  for (case in cases) {
    test <- w_test(case$x, method = "gamma")
    replicates <- w_test(case$x, B = B, progress = FALSE)$replicates
    parameter <- test$parameter
    mean <- parameter[["shift"]] + parameter[["shape"]] * parameter[["scale"]]
    expect_equal(mean, mean(replicates), tolerance = 0.02)
    for (level in c(0.01, 0.002)) {
      # The replicates' quantile at `level`, and the share above it that the
      # shifted gamma gives: within about three standard errors of the
      # replicates' own share (200 and 40 of them).
      q <- quantile(replicates, 1 - level, names = FALSE)
      tail <- pgamma(q - parameter[["shift"]], shape = parameter[["shape"]],
                     scale = parameter[["scale"]], lower.tail = FALSE)
      expect_gt(tail, level * (1 - 3 / sqrt(B * level)))
      expect_lt(tail, level * (1 + 3 / sqrt(B * level)))
    }
  }
})
