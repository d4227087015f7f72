test_that("at bandwidth 1 without standardizing, W is exactly the routine's", {
  set.seed(1)
  x <- matrix(rnorm(40 * 3, sd = 2), 40)
  expect_identical(w_stat(x, bandwidth = 1, standardize = FALSE),
                   .Call(Bexil:::TmW_Gauss_cpp, x)$W)
  expect_identical(w_stat(x, kernel = "laplace", bandwidth = 1,
                          standardize = FALSE, threads = 2),
                   .Call(Bexil:::TmW_Lap_cpp, x)$W)
  expect_identical(w_stat(as.data.frame(x), bandwidth = 1,
                          standardize = FALSE),
                   .Call(Bexil:::TmW_Gauss_cpp, x)$W)
})

test_that("W agrees with its definition for both kernels", {
  set.seed(2)
  for (x in list(dependent_data(30), independent_data(25, 4),
                 matrix(rnorm(14, sd = 3), 7))) {
    for (kernel in c("gaussian", "laplace")) {
      expect_equal(w_stat(x, kernel = kernel, bandwidth = 1, standardize = FALSE),
                   w_by_definition(x, kernel), tolerance = 1e-12)
    }
  }
})

test_that("standardizing centres the columns and divides them by sd()", {
  set.seed(3)
  x <- cbind(rnorm(20, 10, 4), runif(20), rexp(20))
  z <- sweep(sweep(x, 2, colMeans(x)), 2, apply(x, 2, sd), "/")
  expect_equal(w_stat(x, bandwidth = 1), w_by_definition(z),
               tolerance = 1e-12)
  expect_equal(w_stat(x, kernel = "laplace", bandwidth = 1),
               w_by_definition(z, "laplace"), tolerance = 1e-12)
})

test_that("with standardizing, W does not depend on the units", {
  set.seed(5)
  x <- dependent_data(25)
  rescaled <- sweep(sweep(x, 2, c(1000, 0.01, 3), "*"), 2, c(-5, 7, 1e4), "+")
  for (kernel in c("gaussian", "laplace")) {
    expect_equal(w_stat(rescaled, kernel = kernel), w_stat(x, kernel = kernel),
                 tolerance = 1e-10)
  }
  expect_false(isTRUE(all.equal(
    w_stat(rescaled, bandwidth = 1, standardize = FALSE),
    w_stat(x, bandwidth = 1, standardize = FALSE))))
})

test_that("standardizing gives the same W at every finite scale", {
  set.seed(1)
  x <- matrix(rnorm(60), 20, 3)
  x[, 2] <- x[, 1] + 0.1 * x[, 2]
  # sd() overflows near 1e300 and its square underflows near 1e-300; 1e-310
  # makes every value subnormal.
  for (scale in c(1e-310, 1e-300, 1e-150, 1e150, 1e300)) {
    for (kernel in c("gaussian", "laplace")) {
      expect_equal(w_stat(x * scale, kernel = kernel), w_stat(x, kernel = kernel),
                   tolerance = 1e-9, info = format(scale))
    }
  }
  expect_equal(w_stat(cbind(x[, 1] * 1e300, x[, 2] * 1e-300, x[, 3])),
               w_stat(x), tolerance = 1e-9)
  expect_lt(w_test(x * 1e300, B = 99)$p.value, 0.05)
})

test_that("a constant column is only centred, and W ignores it", {
  set.seed(6)
  x <- dependent_data(20)
  with_constant <- cbind(x, 42)
  expect_equal(w_stat(with_constant), w_stat(x), tolerance = 1e-12)
  expect_equal(w_stat(with_constant, kernel = "laplace"), w_stat(x, kernel = "laplace"),
               tolerance = 1e-12)
  expect_warning(w <- w_stat(cbind(rnorm(10), 0.1)),
                 "column 2 never varies, which leaves fewer than two")
  expect_equal(w, 0, tolerance = 1e-12)
})

test_that("W grows with the dependence of the columns", {
  set.seed(7)
  u <- rnorm(50)
  noise <- rnorm(50)
  w <- vapply(c(0, 0.5, 1, 4), function(strength) {
    w_stat(cbind(u, strength * u + noise))
  }, numeric(1))
  expect_true(all(diff(w) > 0))
})

test_that("W stays finite where the routines' powers of n overflow", {
  set.seed(9)
  # Rows close together: the column factors' product F overflows as well as
  # n^(2p - 1), and the routines' W is NaN.
  x <- matrix(rnorm(50 * 100, sd = 0.05), 50)
  expect_true(is.nan(.Call(Bexil:::TmW_Gauss_cpp, x)$W))
  for (kernel in c("gaussian", "laplace")) {
    w <- w_stat(x, kernel = kernel, bandwidth = 1, standardize = FALSE)
    expect_equal(w, w_by_definition(x, kernel), tolerance = 1e-8)
  }
  expect_true(is.finite(w_stat(x)))
})

test_that("a long pass reports the share of the pairs done and the time left as its tiles end", {
  # 12,000 rows: 820 tiles, well under a second to a few seconds; a delay of
  # 0.1 s makes every run report, ten times a second. Valgrind takes as long
  # over 4,000 rows (91 tiles).
  set.seed(24)
  n <- if (under_valgrind()) 4000 else 12000
  x <- matrix(stats::rnorm(n * 2), ncol = 2)
  over <- sprintf("^W over %s rows: ", format(n, big.mark = ","))
  withr::local_options(Bexil.progress.delay = 0.1)
  lines_of <- function(shown) {
    lines <- unlist(strsplit(paste(shown, collapse = "\n"), "[\r\n]"))
    trimws(lines[nzchar(trimws(lines))])
  }
  shown <- capture.output(with_progress <- w_stat(x, progress = TRUE, threads = 1),
                          type = "message")
  lines <- lines_of(shown)
  during <- grep(paste0(over, "[0-9]+% of the pairs, (about [0-9.]+ (s|min|h) left|time left not known yet)$"),
                 lines, value = TRUE)
  shares <- as.numeric(sub(paste0(over, "([0-9]+)%.*"), "\\1", during))
  expect_true(any(shares > 0 & shares < 100))
  expect_false(is.unsorted(shares))
  expect_match(lines[length(lines)], paste0(over, "100% of the pairs in [0-9.]+ (s|min|h)$"))
  quiet <- capture.output(without <- w_stat(x, progress = FALSE, threads = 2),
                          type = "message")
  expect_length(quiet, 0)
  expect_identical(with_progress, without)

  # The gamma test's pass reports the same way, and its p-value is unchanged.
  shown <- capture.output(gamma <- w_test(x, method = "gamma", progress = TRUE, threads = 2),
                          type = "message")
  expect_match(lines_of(shown), paste0(over, "100% of the pairs in"), all = FALSE)
  expect_identical(gamma$p.value,
                   w_test(x, method = "gamma", progress = FALSE, threads = 1)$p.value)
})
