# The exponential kernel exp(-|d| / h), |d| the Euclidean distance over a
# variable's columns, against its definition, and its tests' level and power.

# W from the definition: every variable's full kernel matrix at bandwidth h.
exponential_w <- function(variables, h) {
  K <- Map(function(v, h) exp(-as.matrix(dist(as.matrix(v))) / h), variables, h)
  n <- nrow(K[[1]])
  n * (mean(Reduce(`*`, K)) - 2 * mean(Reduce(`*`, lapply(K, rowMeans))) +
         prod(vapply(K, mean, numeric(1))))
}

# The median heuristic as Bexil takes it: the upper middle distance.
upper_median_distance <- function(v) {
  d <- sort(as.numeric(dist(as.matrix(v))))
  d[floor(length(d) / 2) + 1]
}

test_that("W of the exponential kernel is exp(-|d| / h) evaluated directly, to rounding", {
  set.seed(3)
  n <- 40
  x <- matrix(rnorm(2 * n), n)
  y <- x[, 1]^2 + rnorm(n)
  z <- matrix(rt(3 * n, df = 2), n)
  cases <- list(
    list(vars = list(x, y), h = c(0.7, 2)),
    list(vars = list(x, y, z), h = c(1.5, 0.4, 3)),
    list(vars = list(y, z), h = 1),
    # One column each at bandwidth 1, where the Gaussian and Laplace kernels
    # take the exact routines, which have no exponential kernel.
    list(vars = list(x[, 1], y, x[, 2]), h = 1))
  for (case in cases) {
    h <- rep_len(case$h, length(case$vars))
    got <- w_stat(case$vars, kernel = "exponential", bandwidth = case$h,
                  standardize = FALSE)
    expect_equal(got, exponential_w(case$vars, h), tolerance = 1e-13)
  }
  # The median heuristic on standardized columns.
  scaled <- list(scale(x), scale(y), scale(z))
  h <- vapply(scaled, upper_median_distance, numeric(1))
  test <- w_test(list(x, y, z), kernel = "exponential", B = 9)
  expect_equal(unname(test$bandwidth), h, tolerance = 1e-14)
  expect_equal(test$statistic[["W"]], exponential_w(scaled, h),
               tolerance = 1e-13)
  expect_match(test$method, "exponential kernel")
  # One variable exponential, one Gaussian, one a category: the kernels
  # multiply.
  f <- factor(sample(c("a", "b", "c"), n, TRUE))
  mixed <- w_stat(list(x, y, f), kernel = c("exponential", "gaussian",
                                            "discrete"),
                  bandwidth = c(1.2, 0.8, 1), standardize = FALSE)
  K <- list(exp(-as.matrix(dist(x)) / 1.2), exp(-outer(y, y, "-")^2 / 0.64),
            1 * outer(f, f, "=="))
  reference <- n * (mean(Reduce(`*`, K)) -
                      2 * mean(Reduce(`*`, lapply(K, rowMeans))) +
                      prod(vapply(K, mean, numeric(1))))
  expect_equal(mixed, reference, tolerance = 1e-13)
})

test_that("the exponential kernel's replicates are W of the permuted rows", {
  set.seed(4)
  n <- 30
  x <- cbind(rnorm(n), rnorm(n), rnorm(n), rnorm(n), sample(3, n, TRUE))
  sizes <- c(2L, 1L, 2L)
  kernel <- c("exponential", "exponential", "gaussian", "exponential",
              "discrete")
  base <- engine_w(x, sizes, kernel, base = TRUE)$base
  perms <- random_perms(n, 4, 3)
  got <- engine_replicates(x, sizes, kernel, perms, base = base)
  want <- vapply(1:4, function(b) {
    engine_w(permuted_rows(x, sizes, perms, b), sizes, kernel)$W
  }, numeric(1))
  expect_equal(got, want, tolerance = 1e-13)
  identity <- matrix(seq_len(n), n, 2)
  expect_equal(engine_replicates(x, sizes, kernel, identity, base = base),
               engine_w(x, sizes, kernel)$W, tolerance = 1e-13)
})

test_that("tests with the exponential kernel hold their level and find dependence", {
  skip_simulation_under_memory_checks()
  set.seed(5)
  sets <- 300
  p <- vapply(seq_len(sets), function(i) {
    data <- switch(i %% 3 + 1,
                   list(rnorm(40), rnorm(40)),
                   list(matrix(rt(80, 3), 40), rexp(40)),
                   list(rnorm(40), rnorm(40), runif(40)))
    c(w_test(data, kernel = "exponential", B = 99, threads = 1)$p.value,
      w_test(data, kernel = "exponential", method = "gamma")$p.value)
  }, numeric(2))
  # Three standard errors of a 5% rate over 300 data sets: 3.8 points.
  rates <- rowMeans(p <= 0.05)
  expect_true(all(abs(rates - 0.05) < 3 * sqrt(0.05 * 0.95 / sets)),
              info = paste(rates, collapse = ", "))
  # A periodic dependence (about half the data sets are found at 60 rows):
  # 12 of 40 rejections would take a miracle at the 5% level.
  power <- mean(replicate(40, {
    x <- runif(60, 0, 2 * pi)
    w_test(x, sin(4 * x) + rnorm(60, sd = 0.3), kernel = "exponential",
           method = "gamma")$p.value <= 0.05
  }))
  expect_gt(power, 0.3)
})
