test_that("a W far above every replicate gets the smallest p-value at any scale", {
  set.seed(1)
  x <- rnorm(200)
  y <- x + rnorm(200, sd = 3)
  cases <- list(
    list(data = list(faithful / 1e4), bandwidth = 1, standardize = FALSE),
    list(data = list(x, y), bandwidth = 200, standardize = TRUE),
    list(data = list(x, y), bandwidth = 300, standardize = TRUE)
  )
  for (case in cases) {
    set.seed(1)
    test <- do.call(w_test, c(case$data, list(bandwidth = case$bandwidth,
                                              standardize = case$standardize,
                                              B = 199)))
    expect_lt(max(test$replicates), test$statistic[["W"]])
    expect_identical(test$p.value, 1 / 200, info = case$bandwidth)
  }
})

test_that("a kernel flat to rounding is refused, or its W flagged, with the reason", {
  x <- as.matrix(faithful)
  refused <- list(
    list(call = quote(w_test(x, bandwidth = 1e8, B = 19)),
         msg = "far above the spread .*waiting: bandwidth 1e\\+08.*1 to within rounding.*bandwidth = \"median\""),
    list(call = quote(w_test(x, bandwidth = 1e8, method = "gamma")),
         msg = "1 to within rounding"),
    list(call = quote(w_test(x, bandwidth = 1e4, method = "gamma")),
         msg = "1 to within rounding"),
    list(call = quote(w_test(x, bandwidth = 1e3, method = "gamma")),
         msg = "gamma approximation's moments are lost to rounding.*method = \"permutation\""),
    list(call = quote(w_test(x * 1e-200, standardize = FALSE, bandwidth = 1,
                             B = 19)),
         msg = "1 to within rounding")
  )
  for (case in refused) {
    expect_error(eval(case$call), case$msg, class = "bexil_error",
                 info = deparse(case$call))
  }
  expect_warning(w_stat(x, bandwidth = 1e8), "W is rounding error")
  # A constant column is no flat kernel: it is left out, as before.
  expect_no_warning(w_stat(cbind(x, 1)))
})

test_that("every refusal of data says what is wrong with it", {
  damaged <- structure(list(a = rnorm(5), b = rnorm(5)), row.names = 1:7,
                       class = "data.frame")
  huge <- cbind(c(-1, 1, 1, -1, 1, -1) * .Machine$double.xmax, 1:6)
  counts <- table(esoph$agegp, esoph$alcgp)
  cases <- list(
    list(call = quote(w_test(damaged, B = 9)),
         msg = "x is a damaged data frame: it has 7 row names, and its columns hold 5 values"),
    list(call = quote(w_test(huge, standardize = FALSE, B = 9)),
         msg = "bandwidth of column 1, .* beyond the largest double.*standardize = TRUE"),
    list(call = quote(w_stat(counts)),
         msg = "x is a table of counts \\(6 x 4\\), not observations.*w_stat\\(f, g\\)"),
    list(call = quote(w_stat(rnorm(6), table(rep(1:3, 2)))),
         msg = "table\\(rep\\(1:3, 2\\)\\) is a table of counts \\(3\\)"),
    list(call = quote(w_test(trees, B = 1e9)),
         msg = "B = 1,000,000,000 permutation replicates would take 8 GB of memory")
  )
  for (case in cases) {
    expect_error(eval(case$call), case$msg, class = "bexil_error",
                 info = deparse(case$call))
  }
})

test_that("threads are capped at the machine's cores, without changing a result", {
  cores <- parallel::detectCores()
  for (asked in c(1e6, .Machine$integer.max)) {
    expect_identical(Bexil:::session_threads(asked, NULL), as.integer(cores))
  }
  withr::local_options(Bexil.threads = 1e6)
  expect_identical(Bexil:::session_threads(NULL, NULL), as.integer(cores))
  # Replicates enough for several threads to share them.
  set.seed(2)
  many <- w_test(trees, B = 4999)
  set.seed(2)
  expect_identical(w_test(trees, B = 4999, threads = 1), many)
})
