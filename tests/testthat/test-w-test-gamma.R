laplace_gram <- function(v) 1 / (1 + outer(v, v, "-")^2)

test_that("the gamma method matches dHSIC's gamma approximation", {
  skip_if_not_installed("dHSIC")
  set.seed(1)
  # 300 rows take more than one block of kernel rows per column.
  cases <- list(dependent_data(40), independent_data(30, 2),
                independent_data(60, 5), dependent_data(300))
  for (x in cases) {
    ours <- gamma_test(x, bandwidth = 1, standardize = FALSE)
    theirs <- dHSIC::dhsic.test(x, matrix.input = TRUE, method = "gamma",
                                kernel = "gaussian.fixed",
                                bandwidth = sqrt(1 / 2))
    expect_equal(ours$statistic[["W"]], theirs$statistic, tolerance = 1e-10)
    expect_equal(ours$p.value, theirs$p.value, tolerance = 1e-8)

    # dHSIC takes kernel matrices too: the Laplace kernel's.
    ours <- gamma_test(x, kernel = "laplace", bandwidth = 1,
                   standardize = FALSE)
    theirs <- dHSIC::dhsic.test(K = lapply(seq_len(ncol(x)), function(l) {
      laplace_gram(x[, l])
    }), method = "gamma")
    expect_equal(ours$statistic[["W"]], theirs$statistic, tolerance = 1e-10)
    expect_equal(ours$p.value, theirs$p.value, tolerance = 1e-8)
  }
})

test_that("a gamma test is an htest with the gamma's shape and scale", {
  set.seed(2)
  x <- dependent_data(30)
  test <- gamma_test(x, kernel = "laplace")
  expect_s3_class(test, c("w_test", "htest"), exact = TRUE)
  expect_identical(test$statistic, c(W = w_stat(x, kernel = "laplace")))
  expect_named(test$parameter, c("shape", "scale"))
  expect_true(all(test$parameter > 0))
  expect_null(test$replicates)
  expect_identical(test$p.value,
                   pgamma(test$statistic[["W"]],
                          shape = test$parameter[["shape"]],
                          scale = test$parameter[["scale"]],
                          lower.tail = FALSE))
  expect_match(capture.output(print(test)), "with the gamma$",
               all = FALSE)
})

test_that("the gamma method rejects clearly dependent columns", {
  set.seed(3)
  x <- dependent_data(60)
  for (kernel in c("gaussian", "laplace")) {
    expect_lt(gamma_test(x, kernel = kernel)$p.value, 0.001)
  }
  expect_lt(gamma_test(trees)$p.value, 0.001)
})

test_that("with enough rows, small gamma p-values on independent columns are rare", {
  set.seed(4)
  p_values <- vapply(1:60, function(i) {
    gamma_test(independent_data(100, 3))$p.value
  }, numeric(1))
  # At most 8 of 60 below 0.05 has probability above 0.99 for uniform
  # p-values.
  expect_lte(sum(p_values <= 0.05), 8)
  expect_gt(mean(p_values), 0.3)
})

test_that("with fewer than two varying columns the gamma p-value is 1", {
  test <- w_test(cbind(rnorm(20), 2, -1), method = "gamma")
  expect_identical(test$p.value, 1)
  expect_true(all(is.na(test$parameter)))
})

test_that("columns that never vary leave the gamma p-value unchanged", {
  set.seed(1)
  x <- matrix(rnorm(60), 20, 3)
  alone <- gamma_test(x)
  for (padded in list(cbind(x, 1), cbind(5, x, 7), cbind(x[, 1], 0, x[, -1]))) {
    test <- gamma_test(padded)
    expect_equal(test$p.value, alone$p.value, tolerance = 1e-12)
    expect_equal(test$parameter, alone$parameter, tolerance = 1e-12)
  }
  # Only the varying columns count towards the rows the moments need.
  expect_no_error(gamma_test(cbind(rnorm(8), rnorm(8), 1, 2, 3)))
})

test_that("the gamma parameters print each to its own digits", {
  set.seed(2)
  test <- gamma_test(dependent_data(30))
  test$parameter <- c(shape = 128.98123, scale = 0.0123456)
  printed <- capture.output(print(test))
  expect_match(printed, "shape = 128.98, scale = 0.012346,", all = FALSE)
})

test_that("the gamma method warns where it is known to be liberal", {
  set.seed(5)
  cases <- list(list(n = 10, d = 2, warns = TRUE), list(n = 30, d = 2, warns = FALSE),
                list(n = 50, d = 3, warns = TRUE), list(n = 100, d = 3, warns = FALSE),
                list(n = 200, d = 5, warns = TRUE), list(n = 250, d = 5, warns = FALSE),
                list(n = 500, d = 10, warns = TRUE))
  for (case in cases) {
    x <- independent_data(case$n, case$d)
    if (case$warns) {
      expect_warning(w_test(x, method = "gamma"),
                     sprintf("with %d rows for %d variables .* too often.*method = \"permutation\" holds its level",
                             case$n, case$d))
    } else {
      expect_no_warning(w_test(x, method = "gamma"))
    }
  }
  # Columns that never vary do not count as variables here either.
  expect_no_warning(w_test(cbind(independent_data(100, 3), 1, 2), method = "gamma"))
})
