test_that("variables of several columns give W of their definition", {
  set.seed(1)
  x <- matrix(rnorm(40), 20)
  y <- rnorm(20) + x[, 1] * x[, 2]
  z <- data.frame(a = rnorm(20), b = runif(20), c = rexp(20))
  variables <- list(x, y, z)
  for (kernel in c("gaussian", "laplace")) {
    given <- c(0.7, 1.3, 2)
    expect_equal(w_stat(variables, kernel = kernel, bandwidth = given,
                        standardize = FALSE),
                 w_of_variables(list(x, y, as.matrix(z)), given, kernel),
                 tolerance = 1e-10, info = kernel)
    h <- vapply(list(x, y, as.matrix(z)), median_heuristic, numeric(1))
    expect_equal(w_stat(variables, kernel = kernel, standardize = FALSE),
                 w_of_variables(list(x, y, as.matrix(z)), h, kernel),
                 tolerance = 1e-10, info = kernel)
  }
  # One column per variable at bandwidth 1: today's W of the columns.
  m <- cbind(x, y)
  expect_equal(w_stat(list(x[, 1], x[, 2], y), bandwidth = 1),
               w_stat(m, bandwidth = 1), tolerance = 1e-12)
})

test_that("x and y are the list of the two, and a matrix its columns", {
  set.seed(2)
  x <- matrix(rnorm(60), 30)
  y <- data.frame(v = rnorm(30))
  expect_identical(w_stat(x, y), w_stat(list(x, y)))
  expect_identical(w_stat(x, y$v, kernel = "laplace"),
                   w_stat(list(x, y), kernel = "laplace"))
  expect_identical(w_stat(cbind(x, y$v)),
                   w_stat(list(x[, 1], x[, 2], y$v)))
})

test_that("W matches dHSIC's statistic at its median-heuristic default", {
  skip_if_not_installed("dHSIC")
  set.seed(3)
  n <- 60
  x1 <- rnorm(n)
  x2 <- matrix(rnorm(2 * n), n) + x1
  x3 <- cbind(rnorm(n), x1^2, runif(n))
  for (variables in list(list(x1, x2, x3), list(x2, x3), list(x1, x3))) {
    expect_equal(w_stat(variables, standardize = FALSE),
                 n * dHSIC::dhsic(variables)$dHSIC, tolerance = 1e-9)
  }
  m <- cbind(x1, x2, x3)
  expect_equal(w_stat(m, standardize = FALSE),
               n * dHSIC::dhsic(m, matrix.input = TRUE)$dHSIC,
               tolerance = 1e-9)
  # mtcars' am has more than half of its pairs tied: dHSIC's bandwidth is
  # then 0.001, where W takes the median over the pairs that differ.
  cars <- as.matrix(mtcars)
  theirs <- dHSIC::dhsic(cars, matrix.input = TRUE)
  expect_identical(theirs$bandwidth[[9]], 0.001)
  expect_gt(w_stat(mtcars) / (32 * theirs$dHSIC) - 1, 4e-3)
  expect_equal(w_stat(cars, bandwidth = sqrt(2) * theirs$bandwidth, standardize = FALSE),
               32 * theirs$dHSIC, tolerance = 1e-9)
  expect_equal(w_stat(mtcars[-9]),
               32 * dHSIC::dhsic(cars[, -9], matrix.input = TRUE)$dHSIC, tolerance = 1e-9)
})

test_that("bandwidths are recycled from one, and the median falls back", {
  set.seed(5)
  x <- matrix(rnorm(40), 20)
  y <- rnorm(20)
  expect_identical(w_stat(x, y, bandwidth = 0.8),
                   w_stat(x, y, bandwidth = c(0.8, 0.8)))
  # Three quarters of the values tied: the median distance is 0, and the
  # median over the pairs that differ is taken.
  tied <- c(rep(0, 15), 1:5)
  pairs <- as.vector(dist(tied))^2
  test <- gamma_test(x, tied, standardize = FALSE)
  expect_equal(test$bandwidth[[2]], sqrt(upper_median(pairs[pairs > 0])))
  # A constant variable gets 1, and changes nothing.
  constant <- w_test(list(x, y, rep(3, 20)), B = 9)
  expect_identical(constant$bandwidth[[3]], 1)
  expect_equal(w_stat(list(x, y, rep(3, 20))), w_stat(x, y), tolerance = 1e-12)
})

test_that("a kernel or bandwidth named after a variable sets that variable alone, in every function", {
  h <- unname(w_test(trees, method = "gamma")$bandwidth)
  # Each named call, and the same choice given for every variable in order.
  cases <- list(
    list(named = list(kernel = c(Height = "laplace")),
         spelled = list(kernel = c("gaussian", "laplace", "gaussian"))),
    list(named = list(bandwidth = c(Height = 2)),
         spelled = list(bandwidth = replace(h, 2, 2))),
    list(named = list(kernel = c(Volume = "exponential", Girth = "laplace"),
                      bandwidth = c(Volume = 0.5, Girth = 3)),
         spelled = list(kernel = c("laplace", "gaussian", "exponential"),
                        bandwidth = c(3, h[2], 0.5))))
  for (case in cases) {
    call <- function(f, arguments, ...) do.call(f, c(list(trees, ...), arguments))
    label <- deparse(case$named)
    expect_equal(call(w_stat, case$named), call(w_stat, case$spelled),
                 tolerance = 1e-12, info = label)
    named <- call(w_test, case$named, method = "gamma")
    spelled <- call(w_test, case$spelled, method = "gamma")
    expect_identical(named$kernel, spelled$kernel, info = label)
    expect_equal(named$bandwidth, spelled$bandwidth, info = label)
    expect_equal(named$p.value, spelled$p.value, tolerance = 1e-9, info = label)
    named <- call(w_map, case$named)
    spelled <- call(w_map, case$spelled)
    expect_equal(named$table[c("var1", "var2", "W", "strength")],
                 spelled$table[c("var1", "var2", "W", "strength")],
                 tolerance = 1e-9, info = label)
    expect_equal(named$gamma.p.value, spelled$gamma.p.value, tolerance = 1e-9,
                 info = label)
  }
  expect_match(call(w_test, cases[[2]]$named, method = "gamma")$method,
               "median-heuristic and given bandwidths")
  refused <- list(
    list(quote(w_stat(faithful, kernel = c(wait = "laplace"))),
         "kernel names \"wait\".*: eruptions, waiting\\.$"),
    list(quote(w_test(faithful, bandwidth = c(wait = 2))),
         "bandwidth names \"wait\".*: eruptions, waiting\\.$"),
    list(quote(w_map(trees, bandwidth = c(2, Height = 1))),
         "bandwidth names \"\".*: Girth, Height, Volume\\.$"),
    list(quote(w_map(trees, kernel = c(volume = "laplace"))),
         "kernel names \"volume\".*: Girth, Height, Volume\\.$"))
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], class = "bexil_error",
                 info = deparse(case[[1]]))
  }
})

test_that("unusable variables and bandwidths are refused with advice", {
  x <- matrix(rnorm(20), 10)
  cases <- list(
    list(call = quote(w_stat(x, rnorm(9))),
         msg = "same number of rows .* x: 10, rnorm\\(9\\): 9"),
    list(call = quote(w_stat(list(a = x, b = as.raw(1:10)))),
         msg = "b is of type raw.*as.integer"),
    list(call = quote(w_stat(list(x, c(1:9, NA)))),
         msg = "missing values in 1 of their 10 rows.*na.action = na.omit"),
    list(call = quote(w_stat(x, "laplace")),
         msg = "kernel = \"laplace\""),
    list(call = quote(w_stat(list())), msg = "empty list"),
    list(call = quote(w_stat(x, bandwidth = c(1, 2, 3))),
         msg = "one for each of the 2 variables"),
    list(call = quote(w_stat(x, bandwidth = -1)), msg = "positive numbers"),
    list(call = quote(w_stat(x, bandwidth = "silverman")),
         msg = "\"median\" or positive"),
    list(call = quote(w_stat(x * 1e300, bandwidth = 1e-300,
                             standardize = FALSE)),
         msg = "too small for the values of column 1"),
    list(call = quote(w_test(list(x), B = 9)), msg = "x holds 1 variable"),
    list(call = quote(w_stat(x, threads = 0)), msg = "threads must be")
  )
  for (case in cases) {
    expect_error(eval(case$call), case$msg, class = "bexil_error",
                 info = deparse(case$call))
  }
})

test_that("a test names its variables and their bandwidths", {
  set.seed(6)
  size <- matrix(rnorm(60), 30)
  weight <- rnorm(30)
  test <- w_test(size, weight, B = 19)
  expect_identical(test$data.name, "size and weight")
  expect_identical(test$variables, c(size = 2L, weight = 1L))
  expect_named(test$bandwidth, c("size", "weight"))
  printed <- capture.output(print(test))
  expect_match(printed, "^data:  size and weight$", all = FALSE)
  expect_match(printed, "^bandwidths: size \\(2 columns\\) [0-9.]+, weight [0-9.]+$",
               all = FALSE)
  expect_match(printed, "median-heuristic bandwidths", all = FALSE)
  # Unnamed elements are named after their expressions, as data.frame()
  # names its columns; a list given by name has only positions.
  listed <- w_test(list(a = size, weight, rnorm(30)), B = 19)
  expect_named(listed$variables, c("a", "weight", "rnorm(30)"))
  both <- list(size, weight)
  expect_named(w_test(both, B = 19)$variables, c("both[[1]]", "both[[2]]"))
})

test_that("the permutation test of variables holds its level and finds a product", {
  skip_simulation_under_memory_checks()
  set.seed(7)
  p_values <- vapply(1:100, function(i) {
    w_test(matrix(rnorm(60), 30), matrix(rnorm(60), 30), B = 39,
           threads = 1)$p.value
  }, numeric(1))
  # At most 10 of 100 at or below 0.05 has probability above 0.98 for a
  # test that holds its level.
  expect_lte(sum(p_values <= 0.05), 10)
  x <- matrix(rnorm(200), 100)
  y <- x[, 1] * x[, 2] + rnorm(100, sd = 0.3)
  expect_lt(w_test(x, y, B = 199)$p.value, 0.01)
})

test_that("replicates and p-values do not depend on the number of threads", {
  set.seed(8)
  x <- matrix(rnorm(90), 30)
  y <- rnorm(30)
  # Replicates enough for two and three threads to share them.
  tests <- lapply(1:3, function(threads) {
    set.seed(9)
    w_test(x, y, B = 5999, threads = threads)
  })
  expect_identical(tests[[2]], tests[[1]])
  expect_identical(tests[[3]], tests[[1]])
  gammas <- lapply(1:3, function(threads) {
    gamma_test(x, y, threads = threads)
  })
  expect_identical(gammas[[2]], gammas[[1]])
  expect_identical(gammas[[3]], gammas[[1]])
})
