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
  basis <- qr.Q(qr(additive))
  projection <- basis %*% t(basis)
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
  spectra <- Bexil:::kernel_spectra(prepared, diag(V) == 1, pass$moments)
  list(skewness = Bexil:::null_skewness(spectra$parts), prepared = prepared,
       parts = spectra$parts, spectra = spectra)
}

test_that("the null skewness is that of the projected joint kernel, for two to four variables", {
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
  # Five columns in one variable, and the product of six kernels: flatter
  # spectra, cut off at the factor's rank and estimated beyond it.
  wide <- engine_skewness(list(a = matrix(rnorm(5 * n), n), b = rnorm(n)))
  exact <- cube_trace(gaussian_gram(wide$prepared$scaled[, 1:5], 1))
  expect_equal(wide$parts[["tau3", 1]], exact, tolerance = 0.05)
  many <- matrix(rnorm(7 * n), n)
  variables <- Bexil:::as_variables(many, NULL, list(x = "x"), na.fail, NULL)
  prepared <- Bexil:::prepare_variables(variables, "gaussian", "median", TRUE, NULL)
  pass <- .Call(Bexil:::w_map_cpp, prepared$scaled, prepared$sizes,
                prepared$engine_kernel, FALSE, FALSE, 1L, NULL)
  others <- Bexil:::kernel_spectra(prepared, matrix(c(FALSE, rep(TRUE, 6))),
                                   pass$others_averages[, 1, drop = FALSE])
  product <- Reduce(`*`, lapply(2:7, function(v) gaussian_gram(prepared$scaled[, v], 1)))
  expect_equal(others$parts[["tau3", 1]], cube_trace(product), tolerance = 0.05)
})

test_that("rows far from all others do not stop a kernel's factor short of its spectrum", {
  # 40 rows each alone at the median-heuristic bandwidth, first in the data,
  # among many rows (heavy-tailed columns of 100,000 rows have a hundred or
  # so): a factor that pivots on them one after the other gains so little
  # between two checks that it takes itself as settled.
  skip_if(under_valgrind(), "a pass of 15,000 rows; the pivots' paths run in the smaller cases")
  set.seed(39)
  n <- 15000
  alone <- 30 * seq_len(40)
  found <- engine_skewness(list(a = c(alone, rnorm(n - 40)), b = rnorm(n)))
  leading <- found$spectra$leading[[1]]
  parts <- found$parts[, 1]
  expect_gt(sum(leading) / (1 - parts[["a"]]), 0.99)
  expect_gt(sum(leading^2) / parts[["tau2"]], 0.99)
})

test_that("the kernels' spectra are the same doubles on any number of threads", {
  set.seed(35)
  n <- 700  # enough rows for the work to be shared
  u <- rnorm(n)
  data <- list(a = u + rnorm(n), b = rt(n, 3),
               f = factor(sample(letters[1:3], n, TRUE)),
               g = gram(exp(-as.matrix(dist(u))^2)), d = matrix(rnorm(2 * n), n))
  variables <- Bexil:::as_variables(data, NULL, list(x = "x"), na.fail, NULL)
  prepared <- Bexil:::prepare_variables(variables, "gaussian", "median", TRUE, NULL)
  pass <- .Call(Bexil:::w_map_cpp, prepared$scaled, prepared$sizes,
                prepared$engine_kernel, FALSE, FALSE, 1L, NULL)
  V <- length(prepared$sizes)
  # Each variable alone and the product of the others: the rows of a map.
  members <- cbind(diag(V) == 1, diag(V) != 1)
  averages <- cbind(pass$averages, pass$others_averages)
  one <- Bexil:::kernel_spectra(prepared, members, averages, 1L)
  expect_true(all(one$parts["tau3", ] > 0))
  for (threads in c(2L, 3L, 11L)) {
    expect_identical(Bexil:::kernel_spectra(prepared, members, averages, threads), one)
  }
})

test_that("the tail follows the permutation distribution where the gamma's is too light", {
  skip_simulation_under_memory_checks()
  set.seed(33)
  B <- 20000
  # Two variables take the large-sample law's own tail, three the shifted
  # gamma's with the exact skewness over the permutations.
  cases <- list(two = matrix(rnorm(400), 200), three = matrix(rt(300, 3), 100))
  for (name in names(cases)) {
    x <- cases[[name]]
    test <- w_test(x, method = "gamma")
    replicates <- w_test(x, B = B, progress = FALSE)$replicates
    parameter <- test$parameter
    expect_equal(parameter[["mean"]], mean(replicates), tolerance = 0.02)
    expect_equal(parameter[["sd"]], sd(replicates), tolerance = 0.03)
    spectra <- engine_skewness(x)$spectra
    tail_at <- function(w) {
      if (name == "two") {
        return(Bexil:::null_tail(w, parameter[["mean"]], parameter[["sd"]]^2,
                                 spectra)$p.value)
      }
      Bexil:::moment_tail(w, parameter[["mean"]], parameter[["sd"]]^2,
                          parameter[["skewness"]])
    }
    expect_equal(test$p.value, tail_at(test$statistic[["W"]]))
    for (level in c(0.01, 0.002)) {
      # The replicates' quantile at `level`, and the share above it that the
      # null distribution gives: within about three standard errors of the
      # replicates' own share (200 and 40 of them).
      q <- quantile(replicates, 1 - level, names = FALSE)
      tail <- tail_at(q)
      expect_gt(tail, level * (1 - 3 / sqrt(B * level)), label = name)
      expect_lt(tail, level * (1 + 3 / sqrt(B * level)), label = name)
    }
  }
})

# null_tail() at x of the law of law_kernel(): W's mean and variance are
# the law's, so that the tail is taken at x itself.
law_tail <- function(x, weights, shape = 0, scale = 0) {
  mean <- sum(weights) + shape * scale
  variance <- 2 * sum(weights^2) + shape * scale^2
  spectra <- list(parts = cbind(law_kernel(weights, shape, scale), law_kernel(1)),
                  leading = list(weights, 1))
  Bexil:::null_tail(x, mean, variance, spectra)$p.value
}

test_that("the saddlepoint tail of a weighted sum of chi-squares is within Stirling's error of the exact tail, however far out", {
  # Each law is a gamma distribution of shape alpha and scale theta.
  cases <- list(
    list(x = c(0.5, 2, 10, 30, 200), weights = 1, alpha = 0.5, theta = 2),
    # Below, at and above the mean, where the formula's limit is taken.
    list(x = c(1, 3, 8, 25), weights = rep(0.5, 6), alpha = 3, theta = 1),
    # The gamma term alone (a weight too small to count).
    list(x = c(2, 8, 15), weights = 1e-300, shape = 3, scale = 1, alpha = 3,
         theta = 1),
    # A chi-square of 1 df and a gamma term of 3 more of the same scale.
    list(x = c(0.5, 6, 40), weights = 1, shape = 1.5, scale = 2, alpha = 2,
         theta = 2))
  for (case in cases) {
    shape <- if (is.null(case$shape)) 0 else case$shape
    scale <- if (is.null(case$scale)) 0 else case$scale
    got <- vapply(case$x, law_tail, numeric(1), case$weights, shape, scale)
    exact <- pgamma(case$x, case$alpha, scale = case$theta, lower.tail = FALSE)
    expect_lte(max(abs(got / exact - 1)), stirling_error(case$alpha))
  }
  # Beyond what doubles hold the tail is 0, never an error or NaN; below
  # the support it is 1.
  expect_identical(law_tail(1e300, 1), 0)
  expect_identical(law_tail(-1, 1), 1)
})
