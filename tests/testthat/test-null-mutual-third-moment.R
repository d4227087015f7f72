# The exact third moment of W over independent permutations of each of three
# or more variables: the closed form over each kernel's invariants, the
# engine's sweep that gives them, and the gamma test that takes it.

# Each variable's kernel matrix as the engine evaluates it, one column each.
variable_kernels <- function(prepared, kernel) {
  lapply(seq_along(prepared$sizes), function(v) {
    d <- outer(prepared$scaled[, v], prepared$scaled[, v], "-")
    if (kernel == "gaussian") exp(-d^2) else 1 / (1 + d^2)
  })
}

dense_w <- function(K) {
  n <- nrow(K[[1]])
  n * (mean(Reduce(`*`, K)) - 2 * mean(Reduce(`*`, lapply(K, rowMeans))) +
         prod(vapply(K, mean, numeric(1))))
}

# W's mean, variance and third central moment over every permutation of the
# rows of each variable but the first.
enumerated_moments <- function(K) {
  n <- nrow(K[[1]])
  P <- all_permutations(n)
  choices <- as.matrix(expand.grid(rep(list(seq_len(ncol(P))), length(K) - 1)))
  w <- apply(choices, 1, function(pick) {
    dense_w(c(K[1], lapply(seq_along(pick), function(v) {
      p <- P[, pick[v]]
      K[[v + 1]][p, p]
    })))
  })
  c(mean = mean(w), variance = mean((w - mean(w))^2),
    mu3 = mean((w - mean(w))^3))
}

engine_moments <- function(prepared, K) {
  n <- nrow(K[[1]])
  averages <- rbind(a = vapply(K, mean, numeric(1)),
                    b = vapply(K, function(k) mean(k^2), numeric(1)),
                    c = vapply(K, function(k) mean(rowMeans(k)^2), numeric(1)))
  parts <- Bexil:::variable_spectra(prepared, averages)$parts
  values <- Bexil:::mutual_values(prepared, sapply(K, rowMeans), averages,
                                  parts, 1L)
  Bexil:::mutual_moments(values, averages["a", ], n)
}

test_that("the moments are those of W over every permutation of each variable's rows", {
  # The enumerations are long in R under valgrind, whose checks the small
  # first case already takes through the engine.
  cases <- list(list(n = 4, d = 3, kernel = "gaussian", seed = 1),
                list(n = 5, d = 3, kernel = "gaussian", seed = 1),
                list(n = 4, d = 4, kernel = "laplace", seed = 2),
                list(n = 5, d = 3, kernel = "laplace", seed = 3))
  if (under_valgrind()) cases <- cases[1]
  for (case in cases) {
    set.seed(case$seed)
    x <- matrix(rt(case$n * case$d, 3), case$n)
    prepared <- prepared_columns(x, case$kernel)
    K <- variable_kernels(prepared, case$kernel)
    expected <- enumerated_moments(K)
    found <- engine_moments(prepared, K)
    expect_equal(found[["mean"]], expected[["mean"]], tolerance = 1e-12)
    expect_equal(found[["variance"]], expected[["variance"]], tolerance = 1e-10)
    expect_equal(found[["mu3"]], expected[["mu3"]], tolerance = 1e-8)
    expect_gt(found[["digits"]], 6)
  }
})

test_that("the engine's sums are those of the dense kernels, the same doubles on any number of threads and either vector path", {
  set.seed(4)
  n <- 300
  x <- cbind(rnorm(n), rt(n, 3), rnorm(n), runif(n))
  sizes <- c(1L, 2L, 1L)
  for (kernel in c("gaussian", "laplace")) {
    variables <- Bexil:::as_variables(list(x[, 1], x[, 2:3], x[, 4]), NULL,
                                      list(x = "x"), na.fail, NULL)
    prepared <- Bexil:::prepare_variables(variables, kernel, "median", TRUE, NULL)
    column <- function(l) {
      d <- outer(prepared$scaled[, l], prepared$scaled[, l], "-")
      if (kernel == "gaussian") exp(-d^2) else 1 / (1 + d^2)
    }
    K <- list(column(1), if (kernel == "gaussian") exp(-(outer(prepared$scaled[, 2], prepared$scaled[, 2], "-")^2 +
                                                             outer(prepared$scaled[, 3], prepared$scaled[, 3], "-")^2))
              else column(2) * column(3), column(4))
    rn <- sapply(K, rowMeans)
    sums <- function(threads) {
      .Call(Bexil:::variable_cube_sums_cpp, prepared$scaled, prepared$sizes,
            prepared$engine_kernel, rn, threads)
    }
    one <- sums(1L)
    dense <- sapply(seq_along(K), function(v) {
      c(sum(rn[, v] * (K[[v]] %*% rn[, v])), sum(K[[v]]^2 %*% rn[, v]),
        sum(K[[v]]^3))
    })
    expect_equal(one, dense, tolerance = 1e-12)
    expect_identical(sums(2L), one)
    expect_identical(withr::with_envvar(c(BEXIL_VECTOR_PATH = "baseline"), sums(1L)), one)
  }
  expect_error(.Call(Bexil:::variable_cube_sums_cpp, prepared$scaled,
                     prepared$sizes, prepared$engine_kernel, rn[-1, ], 1L),
               "row_means must be a double matrix")
})

test_that("the gamma test of many variables takes the exact skewness, that of the permutation replicates", {
  skip_simulation_under_memory_checks()
  set.seed(5)
  n <- 50
  # A factor shared by all ten, at a strength that puts p in the tail.
  x <- matrix(rnorm(n * 10), n) + 0.8 * rnorm(n)
  parts <- lapply(1:10, function(v) x[, v])
  gamma <- w_test(parts, method = "gamma", threads = 1)
  expect_lt(gamma$p.value, 0.2)
  expect_match(gamma$method, "exact permutation mean, variance and skewness")
  permutation <- w_test(parts, B = 20000, threads = 1)
  r <- permutation$replicates
  skewness <- mean((r - mean(r))^3) / mean((r - mean(r))^2)^1.5
  # 20,000 replicates of a law this skewed estimate it to about 0.05; the
  # large-sample skewness is 0.1.
  expect_equal(gamma$parameter[["skewness"]], skewness, tolerance = 0.15 / skewness)
  expect_gt(gamma$parameter[["skewness"]], 1)
})

test_that("each scale of the multiscale gamma test is the gamma test at that scale's bandwidths", {
  set.seed(9)
  x <- matrix(rnorm(60 * 3), 60) + 0.5 * rnorm(60)
  multiscale <- w_test(x, bandwidth = "multiscale", method = "gamma", threads = 1)
  h <- w_test(x, method = "gamma")$bandwidth
  p <- vapply(multiscale$scales$multiple, function(m) {
    w_test(x, bandwidth = h * m, method = "gamma", threads = 1)$p.value
  }, numeric(1))
  expect_equal(multiscale$p.value, min(1, length(p) * min(p)))
  # Some scale's p-value is in the band where the exact skewness is taken.
  expect_true(any(p > 1e-12 & p <= 0.2))
})

test_that("a p-value that can decide says when the law is too skewed for three moments", {
  # 20 normal variables of 100 rows: the product of their kernels is almost
  # 0 off the diagonal, the skewness 31, and this data set's p-value, in the
  # tail, is a false discovery.
  set.seed(9)
  x <- matrix(rnorm(100 * 20), 100)
  expect_warning(test <- w_test(x, method = "gamma", threads = 1),
                 "too skewed for the gamma approximation \\(its skewness over the permutations is [0-9.]+\\)")
  expect_lt(test$p.value, 0.05)
  expect_gt(test$parameter[["skewness"]], 20)
  said <- character()
  withCallingHandlers(
    w_test(x, bandwidth = "multiscale", method = "gamma", threads = 1),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_lte(length(grep("too skewed", said)), 1)
  # 30 variables: rounding loses the third moment, W's spread is 5e-8 of
  # its mean.
  set.seed(12)
  expect_warning(w_test(matrix(rnorm(300 * 30), 300), method = "gamma", threads = 1),
                 "skewness over the permutations is lost to rounding")
  # Ten variables of 50 rows, skewed as they are, are not.
  set.seed(13)
  x <- matrix(rnorm(50 * 10), 50) + 0.8 * rnorm(50)
  expect_no_warning(test <- w_test(x, method = "gamma", threads = 1))
  expect_match(test$method, "exact permutation mean, variance and skewness")
})

test_that("many variables of thousands of rows keep the exact skewness and its warning", {
  skip_simulation_under_memory_checks()
  # 17 normal variables of 4200 rows sharing a weak factor: the large-sample
  # skewness is 0.012, the permutation law's about 0.25.
  set.seed(2)
  n <- 4200
  x <- matrix(rnorm(n * 17), n) + 0.1 * rnorm(n)
  test <- w_test(x, method = "gamma")
  expect_lt(test$p.value, 0.2)
  expect_match(test$method, "exact permutation mean, variance and skewness")
  expect_gt(test$parameter[["skewness"]], 0.15)
  # 20 independent ones: the product of their kernels vanishes off the
  # diagonal, and a p-value that can decide says so.
  set.seed(2)
  expect_warning(test <- w_test(matrix(rnorm(n * 20), n), method = "gamma"),
                 "skewness over the permutations is lost to rounding")
  expect_lt(test$p.value, 0.2)
})
