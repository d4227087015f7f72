test_that("a permutation test is an htest that prints like R's tests", {
  set.seed(1)
  x <- dependent_data(30)
  test <- w_test(x, B = 19)
  expect_s3_class(test, c("w_test", "htest"), exact = TRUE)
  expect_identical(test$statistic, c(W = w_stat(x)))
  expect_identical(test$parameter, c(B = 19L))
  expect_length(test$replicates, 19)
  expect_identical(test$data.name, "x")
  expect_identical(unname(test$kernel), rep("gaussian", 3))
  expect_identical(names(test$kernel), names(test$bandwidth))
  printed <- capture.output(print(test))
  expect_match(printed, "Permutation test of mutual independence",
               all = FALSE)
  expect_match(printed, "^data:  x$", all = FALSE)
  expect_match(printed, "^W = [0-9.]+, B = 19, p-value = 0\\.05$",
               all = FALSE)
  expect_match(printed, "not mutually independent", all = FALSE)
})

test_that("each replicate permutes every column but the first", {
  set.seed(2)
  x <- matrix(rnorm(15 * 3), 15)
  for (kernel in c("gaussian", "laplace")) {
    set.seed(11)
    test <- w_test(x, kernel = kernel, B = 12, bandwidth = 1,
                   standardize = FALSE)
    set.seed(11)
    expected <- vapply(1:12, function(b) {
      permuted <- x
      for (l in 2:3) permuted[, l] <- x[sample.int(15), l]
      w_by_definition(permuted, kernel)
    }, numeric(1))
    expect_equal(test$replicates, expected, tolerance = 1e-10)
    expect_identical(test$p.value, (1 + sum(expected >= test$statistic)) / 13)
  }
})

test_that("the permutation p-value is reproducible under set.seed", {
  x <- dependent_data(20)
  set.seed(3)
  first <- w_test(x, B = 49)
  set.seed(3)
  again <- w_test(x, B = 49)
  set.seed(4)
  other <- w_test(x, B = 49)
  expect_identical(again, first)
  expect_false(identical(other$replicates, first$replicates))
})

test_that("replicates equal to W count as ties", {
  # One column varies: every permutation leaves W at 0 in exact arithmetic,
  # and at rounding noise in floating point.
  expect_warning(test <- w_test(cbind(rnorm(12), 1, 3), B = 29),
                 "columns 2 and 3 never vary.*the p-value is 1")
  expect_identical(test$p.value, 1)

  # Two rows per value: permuting the second column reproduces the data, or
  # its mirror image with the same W, whenever it keeps the pairs together.
  pairs <- c(1, 1, 2, 2)
  x <- cbind(pairs, pairs)
  for (kernel in c("gaussian", "laplace")) {
    set.seed(6)
    expect_warning(test <- w_test(x, kernel = kernel, B = 99),
                   "only 6 distinct orders")
    set.seed(6)
    same_w <- vapply(1:99, function(b) {
      permuted <- pairs[sample.int(4)]
      all(permuted == pairs) || all(permuted == 3 - pairs)
    }, logical(1))
    expect_gt(sum(same_w), 10)
    expect_identical(test$p.value, (1 + sum(same_w)) / 100)
  }
})

test_that("the permutation test matches dHSIC's under the same seed at a fixed bandwidth", {
  skip_if_not_installed("dHSIC")
  set.seed(9)
  for (x in list(dependent_data(30)[, 1:2], dependent_data(30), independent_data(20, 4))) {
    set.seed(10)
    ours <- w_test(x, B = 99, bandwidth = 1, standardize = FALSE)
    set.seed(10)
    theirs <- dHSIC::dhsic.test(x, matrix.input = TRUE, B = 99,
                                kernel = "gaussian.fixed",
                                bandwidth = sqrt(1 / 2))
    expect_equal(ours$statistic[["W"]], theirs$statistic, tolerance = 1e-10)
    expect_identical(ours$p.value, theirs$p.value)
  }
})

test_that("the permutation test rejects clearly dependent columns", {
  set.seed(11)
  x <- dependent_data(60)
  for (kernel in c("gaussian", "laplace")) {
    expect_lt(w_test(x, kernel = kernel, B = 199)$p.value, 0.01)
  }
  expect_lt(w_test(trees, B = 199)$p.value, 0.01)
})

test_that("on independent columns small p-values are rare", {
  set.seed(12)
  p_values <- vapply(1:40, function(i) {
    w_test(independent_data(20, 3), B = 39)$p.value
  }, numeric(1))
  # At most 8 of 40 below 0.1 has probability above 0.98 for uniform
  # p-values; p-values piled up at 0 would exceed it.
  expect_lte(sum(p_values <= 0.1), 8)
  expect_gt(mean(p_values), 0.3)
})

test_that("progress reports on the standard error stream, and changes nothing else", {
  x <- independent_data(15, 2)
  # Runs shorter than the delay show nothing; with none, every run reports.
  withr::local_options(Bexil.progress.delay = 0)
  set.seed(5)
  shown <- capture.output(with_bar <- w_test(x, B = 60, progress = TRUE),
                          type = "message")
  expect_match(paste(shown, collapse = ""),
               "W over 15 rows: about 1 s.*permutation replicates: 60 of 60 \\(100%\\)")
  set.seed(5)
  quiet <- capture.output(without <- w_test(x, B = 60, progress = FALSE),
                          type = "message")
  expect_length(quiet, 0)
  expect_identical(with_bar, without)
})

test_that("permutations are drawn as sample.int() draws them, from the same stream", {
  draw <- function(n, count) .Call(Bexil:::permutations_cpp, as.integer(n), as.integer(count))
  for (kind in c("Rejection", "Rounding")) {
    withr::local_options(warn = -1)  # "Rounding" is non-uniform and says so
    for (n in c(1, 2, 7, 500, 70000)) {
      set.seed(3, sample.kind = kind)
      ours <- draw(n, 3)
      after_ours <- .Random.seed
      set.seed(3, sample.kind = kind)
      theirs <- vapply(1:3, function(i) sample.int(n), integer(n))
      expect_identical(ours, matrix(theirs, n), info = paste(kind, n))
      expect_identical(after_ours, .Random.seed, info = paste(kind, n))
    }
  }
  set.seed(1, sample.kind = "Rejection")
  expect_identical(dim(draw(5, 0)), c(5L, 0L))
  expect_error(draw(0, 1), "n must be")
  expect_error(draw(5, -1), "count must be")
})

test_that("replicates within the rounding level of W are ties whatever W, as the help says", {
  flat <- list(varying = 2, rounding = 1e-9)
  # W far above the rounding level (and its relative tie, 1.5e-11): a
  # replicate below it by less than the level is a tie, one by more is not.
  w <- 1e-3
  expect_identical(Bexil:::replicates_reaching(w, w - c(0.5e-9, 2e-9), flat$rounding),
                   c(TRUE, FALSE))
  text <- capture.output(tools::Rd2txt(tools::Rd_db("Bexil")[["w_test.Rd"]]))
  text <- gsub("\\s+", " ", paste(text, collapse = " "))
  expect_match(text, "within the rounding level of W's terms, about 4 n\\^1.5 machine epsilons, whatever W",
               fixed = FALSE)
  expect_no_match(text, "when W is no larger")
})

test_that("a sample too small for a p-value below 0.05 says the smallest it can reach", {
  set.seed(35)
  # The data, and the distinct orders of their rows against one another.
  cases <- list(
    list(data = list(rnorm(3), rnorm(3)), orders = 6),
    list(data = list(rnorm(3), rnorm(3), rep(1, 3)), orders = 6),
    list(data = list(c(0, 0, 1, 1, 1), c(1, 0, 1, 0, 0)), orders = 10),
    list(data = list(rnorm(4), rnorm(4)), orders = NA),
    list(data = list(rnorm(3), rnorm(3), rnorm(3)), orders = NA),
    list(data = list(c(0, 0, 0, 1, 1, 1), c(1, 0, 1, 0, 0, 1)), orders = NA))
  for (case in cases) {
    if (is.na(case$orders)) {
      expect_no_warning(w_test(case$data, B = 99))
    } else {
      expect_warning(
        w_test(case$data, B = 99),
        sprintf("only %d distinct orders .* below 1/%d = %.3g: .*at the 5%% level",
                case$orders, case$orders, 1 / case$orders))
    }
  }
  # The gamma method, which refuses so few rows, says nothing more.
  expect_no_warning(w_test(rnorm(8), rnorm(8), method = "gamma"))
})
