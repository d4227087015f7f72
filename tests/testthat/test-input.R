test_that("unusable data are refused with a message naming the problem", {
  cases <- list(
    list(x = data.frame(a = 1:3, z = complex(real = 1:3, imaginary = 1)),
         msg = "column 2 \\(\"z\"\\) of x is of type complex.*Re\\(v\\)"),
    list(x = data.frame(a = 1:3, r = as.raw(1:3)),
         msg = "column 2 \\(\"r\"\\) of x is of type raw.*as.integer\\(\\)"),
    list(x = data.frame(a = 1:3, l = I(list(1, "a", NULL))),
         msg = "column 2 \\(\"l\"\\) of x is of class AsIs.*gram\\(\\)"),
    list(x = matrix(as.raw(1:6), 3),
         msg = "x is a matrix of type raw.*column 1"),
    list(x = 1:10, msg = "must be a matrix, a data frame or a list.*w_[a-z]+\\(x, y\\)"),
    list(x = cbind(a = c(1, NA, 3, 4), b = c(1, 2, NaN, 4)),
         msg = "missing values in 2 of its 4 rows.*na\\.action = na\\.omit"),
    list(x = cbind(c(1, Inf, 3), 1:3),
         msg = "infinite values in 1 of its 3 rows"),
    list(x = matrix(1:2, 1), msg = "x has 1 row; W needs at least two"),
    list(x = data.frame(a = numeric(0)), msg = "x has 0 rows"),
    list(x = matrix(numeric(0), 5, 0), msg = "x has no columns")
  )
  for (case in cases) {
    expect_error(w_stat(case$x), case$msg, class = "bexil_error")
    expect_error(w_test(case$x, B = 9), case$msg, class = "bexil_error")
  }
})

test_that("errors show the user's call, not an internal one", {
  err <- tryCatch(w_stat(airquality), error = identity)
  expect_identical(conditionCall(err), quote(w_stat(airquality)))
})

test_that("unusable arguments are refused with a message saying what fits", {
  x <- matrix(rnorm(20), 10)
  choices <- list(
    list(name = "kernel", value = "cauchy", shown = "\"cauchy\""),
    list(name = "kernel", value = NA, shown = "NA"),
    list(name = "kernel", value = 1, shown = "1"),
    list(name = "kernel", value = sum, shown = "a function"),
    list(name = "method", value = "bootstrap", shown = "\"bootstrap\""),
    list(name = "method", value = TRUE, shown = "TRUE")
  )
  for (case in choices) {
    arguments <- stats::setNames(list(x, case$value), c("x", case$name))
    expect_error(do.call(w_test, arguments),
                 sprintf("^%s must be .*\"(gaussian|permutation)\".*(, not|; it is) %s\\.$",
                         case$name, case$shown),
                 class = "bexil_error", info = paste(case$name, case$shown))
  }
  expect_error(w_test(x, kernel = c("laplace", "gaussian", "laplace")),
               "kernel has 3 names for 2 variables", class = "bexil_error")
  # Kernel names are taken in any case, and by their start, as match.arg does.
  expect_identical(w_stat(x, kernel = "Laplace"), w_stat(x, kernel = "laplace"))
  expect_identical(w_stat(x, kernel = "lap"), w_stat(x, kernel = "laplace"))
  codes <- cbind(rep(1:2, 5), x[, 2])
  expect_identical(w_stat(codes, kernel = c("Discrete", "GAUSS")),
                   w_stat(codes, kernel = c("discrete", "gaussian")))
  for (value in list(NA, "yes", c(TRUE, FALSE), 1)) {
    expect_error(w_stat(x, standardize = value),
                 "standardize must be TRUE or FALSE", class = "bexil_error")
    expect_error(w_test(x, B = 9, progress = value),
                 "progress must be TRUE or FALSE", class = "bexil_error")
  }
  for (value in list(0, -5, 2.5, NA, "99", c(9, 19))) {
    expect_error(w_test(x, B = value), "B must be a whole number",
                 class = "bexil_error")
  }
  for (value in list(0, 1.5, "two", NA, list(1), Inf, 2^31)) {
    expect_error(w_test(x, B = 9, cl = value), "cl must be NULL",
                 class = "bexil_error")
  }
  empty <- structure(list(), class = c("SOCKcluster", "cluster"))
  expect_error(w_test(x, B = 9, cl = empty), "cl is a cluster with no workers",
               class = "bexil_error")
  for (value in list(0, "two", NA, 1.5)) {
    withr::with_options(list(Bexil.threads = value), {
      expect_error(w_stat(x), "^the option Bexil.threads is .*; it must be",
                   class = "bexil_error")
    })
  }
})

test_that("a test needs two columns, and the gamma method enough rows", {
  expect_error(w_test(matrix(rnorm(10), 10), B = 9),
               "x has 1 column; .* at least two variables", class = "bexil_error")
  expect_error(w_test(matrix(rnorm(10), 5), method = "gamma"),
               "at least 4d = 8 rows for d = 2 variables that vary, and the data have 5",
               class = "bexil_error")
  expect_error(w_test(matrix(rnorm(33), 11), method = "gamma"),
               "4d = 12 rows .* use method = \"permutation\"")
})

test_that("numeric, integer and logical columns all count as numbers", {
  set.seed(4)
  df <- data.frame(a = rnorm(12), b = sample(1:5, 12, replace = TRUE),
                   c = rep(c(TRUE, FALSE), 6))
  m <- cbind(df$a, as.numeric(df$b), as.numeric(df$c))
  expect_identical(w_stat(df), w_stat(m))
  expect_identical(w_stat(df, standardize = FALSE),
                   w_stat(m, standardize = FALSE))
  expect_identical(w_stat(as.matrix(df[, 2:3])), w_stat(m[, 2:3]))
})

test_that("objects that as.matrix() makes numeric are taken as matrices", {
  skip_if_not_installed("Matrix")
  m <- as.matrix(trees)
  expect_identical(w_stat(Matrix::Matrix(m)), w_stat(m))
  expect_identical(w_stat(Matrix::Matrix(m, sparse = TRUE), kernel = "laplace"),
                   w_stat(m, kernel = "laplace"))
})
