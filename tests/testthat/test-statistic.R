test_that("two rows (0, 0) and (1, 1) give the worked values", {
  x <- rbind(c(0, 0), c(1, 1))
  expect_identical(w_lap(x), 0.125)
  expect_equal(w_gauss(x), (1 - exp(-1))^2 / 2, tolerance = 1e-14)
})

test_that("a general three-row matrix gives the known values for both kernels", {
  x <- rbind(c(0.1, 1.0), c(0.5, -0.3), c(1.2, 0.7))
  expect_equal(w_gauss(x), 0.048730704123, tolerance = 1e-11)
  expect_equal(w_lap(x), 0.040712341586, tolerance = 1e-11)
})

test_that("degenerate shapes follow IEEE arithmetic", {
  for (routine in routines) {
    expect_identical(routine(matrix(c(NaN, Inf, -3), 1)), 0)         # n = 1: no pair
    expect_true(is.nan(routine(matrix(numeric(0), 0, 3))))            # n = 0: 0 / 0
    expect_true(is.nan(routine(matrix(numeric(0), 0, 0))))
    expect_true(is.nan(routine(matrix(numeric(0), 0, .Machine$integer.max))))  # no work memory
    expect_lt(abs(routine(matrix(numeric(0), 5, 0))), 1e-14)          # p = 0
    expect_lt(abs(routine(matrix(c(3, 1, 4, 1, 5), 5))), 1e-13)       # p = 1
    expect_identical(routine(matrix(rep(c(2.5, -1, 7), each = 4), 4)), 0)  # equal rows
  }
})

test_that("rows too far apart for the Gaussian kernel give 1 - n^(1 - p)", {
  expect_identical(w_gauss(rbind(c(0, 0), c(100, 100))), 0.5)
  far <- rbind(c(0, 0, 0), c(100, 100, 100), c(-100, 200, 300))
  expect_identical(w_gauss(far), (3^3 / 3^5 + 1) - (3 + 3) / 3^3)
  expect_equal(w_gauss(far), 1 - 3^-2, tolerance = 1e-15)
})

test_that("infinities give a finite W where the differences stay signed", {
  one_infinity <- cbind(c(1, Inf, 3), c(0.5, 2, -1))
  for (kernel in names(routines)) {
    w <- routines[[kernel]](one_infinity)
    expect_true(is.finite(w))
    expect_identical(w, reference_w(one_infinity, kernel))
    expect_true(is.nan(routines[[kernel]](cbind(c(Inf, Inf, 3), c(0.5, 2, -1)))))
    expect_true(is.nan(routines[[kernel]](cbind(c(1, NaN, 3), c(0.5, 2, -1)))))
  }
})

test_that("W overflows to NaN for many columns instead of being rescaled", {
  equal_rows <- matrix(1, 2, 600)
  for (routine in routines) expect_true(is.nan(routine(equal_rows)))
})

# The pair loop has a baseline, an AVX2 and (for the Laplace kernel) an
# AVX-512 build; BEXIL_VECTOR_PATH caps which one a call may take, and NA
# leaves the choice to the processor.
test_that("W is the reference's double, bit for bit, special values included, on every vector path", {
  set.seed(20261216)
  specials <- c(NA, NaN, Inf, -Inf, 0, -0, 1e300, -1e-300, 27.3, 5e-324)
  # The last shapes have more rows than one chunk of pairs holds, and chunks
  # of an odd number of pairs.
  shapes <- rbind(c(2, 2), c(3, 1), c(4, 3), c(5, 5), c(7, 2), c(9, 4), c(12, 3), c(6, 17), c(33, 9),
                  c(24, 293), c(19, 1021))
  for (case in seq_len(nrow(shapes))) {
    n <- shapes[case, 1]
    p <- shapes[case, 2]
    x <- matrix(rnorm(n * p, sd = 2), n, p)
    x_special <- x
    at <- sample(n * p, max(1, n * p %/% 6))
    x_special[at] <- sample(specials, length(at), replace = TRUE)
    x_tied <- matrix(sample(c(-1, 0, 0.5, 1), n * p, replace = TRUE), n, p)
    for (m in list(x, x_special, x_tied)) {
      expected <- list(gaussian = reference_w(m, "gaussian"), laplace = reference_w(m, "laplace"))
      for (path in c(NA, "avx2", "baseline")) {
        withr::with_envvar(c(BEXIL_VECTOR_PATH = path), {
          expect_same_double(w_gauss(m), expected$gaussian)
          expect_same_double(w_lap(m), expected$laplace)
        })
      }
    }
  }
})

# The Gaussian's exp() calls go through exp_array, whose vector paths hand
# rare arguments (|x| < 2^-54, |x| >= 512, NaN) to other code; the data below
# reach each of those lanes, and the literal algorithm, compiled here from the
# benchmark's source when the source tree is at hand, must agree as well.
test_that("the Gaussian W is the reference's and the literal algorithm's double on data that reach the rare lanes, on every path", {
  literal_source <- test_path("..", "..", "bench", "literal.cpp")
  literal <- if (file.exists(literal_source) && requireNamespace("Rcpp", quietly = TRUE)) {
    withr::with_envvar(c(PKG_CXXFLAGS = "-ffp-contract=off"), {
      compiled <- new.env()
      Rcpp::sourceCpp(literal_source, env = compiled)
      compiled$literal_w
    })
  }
  set.seed(99)
  near <- function(d, n) d + sample(c(-1, 1), n, replace = TRUE) * runif(n, 0, 1e-3)
  cases <- list(
    scales = cbind(rnorm(23), rnorm(23, sd = 40), rnorm(23, sd = 1e-3), rnorm(23, sd = 300)),
    # d near sqrt(512) = 22.6 and 27 (d * d near 729): results just above and
    # in glibc's rescaled range
    outliers = cbind(c(0, near(22.63, 6), near(27, 6), rnorm(4)), c(rnorm(13), 22.6, 27, -27, 0)),
    repeated = matrix(sample(c(-2, 0, 0.5, 3), 19 * 5, replace = TRUE), 19, 5),
    tiny = cbind(1 + (0:16) * 2^-52, (0:16) * 1e-300, rnorm(17)),
    specials = cbind(c(NA, 1, 2, NaN, 0.5, Inf, -Inf, 3, 4), c(1:8, NaN), rnorm(9, sd = 25)),
    tails = matrix(rnorm(31 * 7, sd = 12), 31, 7))
  for (name in names(cases)) {
    x <- cases[[name]]
    expected <- reference_w(x, "gaussian")
    for (path in c(NA, "avx2", "baseline")) {
      withr::with_envvar(c(BEXIL_VECTOR_PATH = path), {
        expect_same_double(w_gauss(x), expected)
        if (!is.null(literal)) expect_same_double(literal(x, "gaussian"), expected)
      })
    }
  }
})
