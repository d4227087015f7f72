# The aggregated test: W at each variable's own multiples of its median
# bandwidth and at subsets of a variable's columns, pooled by Q, with the
# engine's replicates of the whole family under shared permutations.

# The family of x and y as w_test() builds it, with each member's pass.
family_setup <- function(x, y, kernel = "gaussian") {
  variables <- as_variables(x, y, list(x = "x", y = "y"), "fail", NULL)
  prepared <- prepare_variables(variables, kernel, "median", TRUE, NULL)
  family <- aggregated_family(prepared, variables, kernel, TRUE, NULL)
  passes <- lapply(family$members, function(m) kernel_pass(m, TRUE, TRUE, 1L))
  at <- family$at
  storage.mode(at) <- "integer"
  list(family = family, at = at,
       sides = lapply(1:2, function(v) aggregated_side(family, prepared, v)),
       bases = lapply(passes, function(p) list(as.vector(p$base$row_means), p$base$M3)))
}

family_replicates <- function(setup, perms, threads = 1L) {
  .Call(w_family_replicates_cpp, setup$sides[[1]], setup$sides[[2]], setup$at,
        setup$bases, perms, threads)
}

test_that("the family's replicates are each member's W of the permuted data, on any threads", {
  set.seed(41)
  n <- 90
  cases <- list(
    list(x = matrix(rnorm(4 * n), n), y = rnorm(n), kernel = "gaussian", members = 14 + 10),
    list(x = rt(n, 3), y = runif(n), kernel = "exponential", members = 14),
    list(x = matrix(rt(2 * n, 2), n), y = matrix(rnorm(3 * n), n), kernel = "gaussian",
         members = 14 + 2 + 6))
  for (case in cases) {
    setup <- family_setup(case$x, case$y, case$kernel)
    expect_identical(ncol(setup$at), as.integer(case$members))
    perms <- cbind(seq_len(n), replicate(3, sample.int(n)))
    got <- family_replicates(setup, perms)
    expected <- vapply(seq_len(ncol(perms)), function(b) {
      vapply(setup$family$members, function(member) {
        moved <- variable_columns(member$sizes, 2)
        member$scaled[, moved] <- member$scaled[perms[, b], moved, drop = FALSE]
        kernel_pass(member, FALSE, FALSE, 1L)$W
      }, numeric(1))
    }, numeric(ncol(setup$at)))
    # Squarings in place of exps: the same to rounding.
    expect_lt(max(abs(got - expected)), 1e-11)
    # Enough replicates for several workers, each with whole batches.
    many <- cbind(perms, replicate(77, sample.int(n)))
    expect_identical(family_replicates(setup, many, 4L),
                     family_replicates(setup, many, 1L))
  }
  setup <- family_setup(cases[[1]]$x, cases[[1]]$y)
  set.seed(3)
  drawn <- family_replicates(setup, 5L)
  set.seed(3)
  expect_identical(drawn, family_replicates(setup, vapply(1:5, function(b) sample.int(n),
                                                          integer(n))))
})

test_that("the aggregated test takes two numeric variables and says what it is", {
  set.seed(5)
  x <- matrix(rnorm(150), 50)
  y <- x[, 2]^2 + rnorm(50)
  test <- w_test(x, y, bandwidth = "aggregated", B = 49)
  expect_named(test$statistic, "-log min p")
  expect_identical(nrow(test$scales), 14L + 6L)
  expect_identical(test$scales$x[15:20], paste("columns", c("1", "2", "3", "1, 2", "1, 3", "2, 3")))
  expect_match(test$method, "Aggregated permutation test", fixed = TRUE)
  expect_match(test$method, "at 6 subsets of columns", fixed = TRUE)
  expect_output(print(test), "most evidence with x")
  set.seed(1)
  again <- w_test(x, y, bandwidth = "aggregated", B = 49, threads = 1)
  set.seed(1)
  expect_identical(w_test(x, y, bandwidth = "aggregated", B = 49, threads = 2), again)
  # Against categories the family is the numeric side's multiples alone,
  # which the multiscale test is.
  f <- factor(sample(3, 50, TRUE))
  set.seed(2)
  against <- w_test(f, x[, 1], bandwidth = "aggregated", B = 49)
  set.seed(2)
  expect_identical(against, w_test(f, x[, 1], bandwidth = "multiscale", B = 49))
  expect_error(w_test(x, y, bandwidth = "aggregated", method = "gamma"),
               "takes its p-value from permutations")
  expect_error(w_test(x[, 1], y, bandwidth = "aggregated", kernel = "laplace"),
               "Laplace")
  expect_error(w_test(x[1:3, 1], y[1:3], bandwidth = "aggregated"), "at least 4 rows")
})

test_that("three or more variables pool the shared multiples with the median scale apart", {
  set.seed(17)
  n <- 40
  x <- data.frame(a = rnorm(n), b = rt(n, 3), c = runif(n))
  x$c <- x$c + 0.3 * x$a * x$b
  B <- 59
  set.seed(4)
  test <- w_test(x, bandwidth = "aggregated", B = B)
  expect_named(test$statistic, "-log min p")
  expect_identical(test$scales$multiple, 2^(4:-2))
  expect_match(test$method, "of W standardized at the median heuristic", fixed = TRUE)
  expect_output(print(test), "W at each multiple")
  # The same permutations as the multiscale test's, each component's
  # p-value by ranks among the data and the replicates: the median scale's
  # standardized W, and Q.
  variables <- as_variables(x, NULL, list(x = "x"), "fail", NULL)
  prepared <- prepare_variables(variables, "gaussian", "median", TRUE, NULL)
  set.seed(4)
  null <- multiscale_null(prepared, "permutation", B, 1L, NULL, FALSE, NULL,
                          keep_scales = TRUE)
  by_rank <- function(values) (B + 2 - rank(values, ties.method = "min")) / (B + 1)
  median <- test$scales$multiple == 1
  smallest <- pmin(by_rank(c(test$scales$z[median], null$kept[median, ])),
                   by_rank(c(null$statistic, null$replicates)))
  expect_equal(test$statistic[[1]], -log(smallest[1]))
  expect_equal(test$p.value, mean(smallest <= smallest[1]))
  set.seed(4)
  expect_identical(w_test(x, bandwidth = "aggregated", B = B, threads = 2), test)
  # Categories among them keep their kernel at every scale.
  x$f <- factor(sample(3, n, TRUE))
  mixed <- w_test(x, bandwidth = "aggregated", B = B)
  expect_true(mixed$p.value >= 1 / (B + 1) && mixed$p.value <= 1)
  expect_error(w_test(x, bandwidth = "aggregated", method = "gamma"),
               "takes its p-value from permutations")
})

test_that("the aggregated p-value calibrates the smaller of the two Q's p-values", {
  set.seed(8)
  B <- 39
  members <- 6
  z <- matrix(rnorm(members * (B + 1)), members)
  grid <- c(TRUE, TRUE, TRUE, FALSE, TRUE, TRUE)
  shared <- c(TRUE, FALSE, FALSE, TRUE, TRUE, FALSE)
  null <- aggregated_permutation_null(z[, 1], z[, -1], rep(0, members), rep(1, members),
                                      grid, shared, B)
  # Each Q's p-value among all B + 1 columns, by ranks.
  by_rank <- function(rows) {
    q <- scales_statistic(z[rows, ])
    (B + 2 - rank(q, ties.method = "min")) / (B + 1)
  }
  smallest <- pmin(by_rank(grid), by_rank(shared))
  expect_equal(null$statistic, -log(smallest[1]))
  expect_equal(null$replicates, -log(smallest[-1]))
  expect_equal(null$p.value, mean(smallest <= smallest[1]))
})

test_that("the aggregated test holds its level and finds what the multiscale test misses", {
  skip_simulation_under_memory_checks()
  set.seed(43)
  sets <- 300
  p <- vapply(seq_len(sets), function(i) {
    data <- if (i %% 2 == 0) list(rnorm(30), rt(30, 3)) else
      list(matrix(rnorm(120), 40), rexp(40))
    w_test(data, bandwidth = "aggregated", B = 99, threads = 1)$p.value
  }, numeric(1))
  expect_lt(abs(mean(p <= 0.05) - 0.05), 3 * sqrt(0.05 * 0.95 / sets))
  rejections <- function(sets, make) {
    rowMeans(replicate(sets, {
      data <- make()
      c(w_test(data, bandwidth = "aggregated", B = 99, threads = 1)$p.value,
        w_test(data, bandwidth = "multiscale", B = 99, threads = 1)$p.value) <= 0.05
    }))
  }
  # Dependence in a fifth of the rows: a fine scale of x and a wide one of
  # y (about 68% against 20% at 100 rows in the power study).
  local <- rejections(40, function() {
    x <- runif(100)
    y <- ifelse(x < 0.2, 5 * x + rnorm(100, sd = 0.05), runif(100))
    list(x, y)
  })
  expect_gt(local[1], local[2] + 0.25)
  # A product of two of five columns: their pair alone sees it (about 79%
  # against 30%).
  product <- rejections(40, function() {
    x <- matrix(rnorm(500), 100)
    list(x, x[, 1] * x[, 2] + rnorm(100))
  })
  expect_gt(product[1], product[2] + 0.25)
})

test_that("for three variables the aggregated test holds its level and keeps the median scale's power", {
  skip_simulation_under_memory_checks()
  set.seed(44)
  sets <- 200
  p <- vapply(seq_len(sets), function(i) {
    x <- data.frame(a = rnorm(30), b = rt(30, 3), c = rexp(30))
    w_test(x, bandwidth = "aggregated", B = 99, threads = 1)$p.value
  }, numeric(1))
  expect_lt(abs(mean(p <= 0.05) - 0.05), 3 * sqrt(0.05 * 0.95 / sets))
  # Three variables dependent together, no two of them, where the median
  # scale is the right one and Q over seven scales dilutes it (about 72%
  # against 53% at 60 rows; the median test alone 79%).
  together <- rowMeans(replicate(80, {
    a <- rnorm(60)
    b <- rnorm(60)
    x <- data.frame(a, b, c = sign(a * b) * abs(rnorm(60)) + 0.5 * rnorm(60))
    c(w_test(x, bandwidth = "aggregated", B = 99, threads = 1)$p.value,
      w_test(x, bandwidth = "multiscale", B = 99, threads = 1)$p.value) <= 0.05
  }))
  expect_gt(together[1], together[2] + 0.05)
})
