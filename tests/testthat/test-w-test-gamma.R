null_moments <- Bexil:::null_moments

test_that("the null moments are those of W over every permutation of the rows", {
  set.seed(11)
  cases <- list(list(n = 6, sizes = c(1, 1)), list(n = 5, sizes = c(2, 1)),
                list(n = 4, sizes = c(1, 3, 1)))
  for (case in cases) {
    x <- matrix(rnorm(case$n * sum(case$sizes)), case$n)
    perms <- all_permutations(case$n)
    V <- length(case$sizes)
    # Every combination of the orderings of variables 2 .. V.
    chosen <- as.matrix(expand.grid(rep(list(seq_len(ncol(perms))), V - 1)))
    for (kernel in c("gaussian", "laplace")) {
      w <- apply(chosen, 1, function(r) {
        engine_reference(permuted_rows(x, case$sizes, perms[, r, drop = FALSE], 1),
                         case$sizes, kernel)$W
      })
      averages <- engine_reference(x, case$sizes, kernel)$moments
      # In double, as w_test() evaluates them for few rows, and in
      # double-double, as for many.
      for (arithmetic in 1:2) {
        got <- .Call(Bexil:::null_moments_cpp, averages, as.numeric(case$n),
                     1L, arithmetic)[, 1]
        label <- paste(kernel, paste(case$sizes, collapse = "+"),
                       c("double", "double-double")[arithmetic])
        expect_equal(got[1], mean(w), tolerance = 1e-12, label = label)
        expect_equal(got[2], mean((w - mean(w))^2), tolerance = 1e-10,
                     label = label)
      }
    }
  }
})

test_that("the null variance keeps its digits up to a million rows", {
  # The kernel averages of three variables whose off-diagonal kernels have
  # the same mean, mean square and spread of row means at every n: the
  # moments then converge like 1 / n, unless rounding gets in the way (in
  # double alone, the variance moves by 1e-3 from 10^5 to 10^6 rows).
  mu <- c(0.45, 0.55, 0.35)
  mu2 <- c(0.3, 0.4, 0.2)
  spread <- c(0.02, 0.015, 0.025)
  variance <- vapply(10^(4:6), function(n) {
    averages <- rbind(a = (1 + (n - 1) * mu) / n, b = (1 + (n - 1) * mu2) / n,
                      c = ((1 + (n - 1) * mu)^2 + (n - 1)^2 * spread) / n^2)
    null_moments(averages, n)[["variance"]]
  }, numeric(1))
  changes <- abs(diff(variance)) / variance[-1]
  expect_lt(changes[1], 1e-4)
  expect_lt(changes[2], 1e-5)
})

test_that("the gamma's mean and variance are those of the permutation replicates", {
  skip_simulation_under_memory_checks()
  set.seed(12)
  B <- 20000
  cases <- list(list(n = 25, sizes = c(1, 1)), list(n = 30, sizes = c(2, 2)),
                list(n = 40, sizes = c(3, 1, 2)))
  for (case in cases) {
    x <- matrix(rnorm(case$n * sum(case$sizes)), case$n)
    # The second variable depends on the first: the null is about the
    # permutations of the observed rows, whatever the data.
    x[, sum(case$sizes[1]) + 1] <- x[, 1] + x[, sum(case$sizes[1]) + 1]
    variables <- lapply(split(seq_len(ncol(x)),
                              rep(seq_along(case$sizes), case$sizes)),
                        function(l) x[, l, drop = FALSE])
    for (kernel in c("gaussian", "laplace")) {
      gamma <- gamma_test(variables, kernel = kernel)
      replicates <- w_test(variables, kernel = kernel, B = B,
                           progress = FALSE)$replicates
      mean_w <- gamma$parameter[["mean"]]
      variance_w <- gamma$parameter[["sd"]]^2
      # Five standard errors of the sampled mean and of the sampled
      # variance (from the replicates' fourth moment).
      centred <- replicates - mean(replicates)
      label <- paste(kernel, paste(case$sizes, collapse = "+"))
      expect_lt(abs(mean(replicates) - mean_w), 5 * sqrt(variance_w / B),
                label = label)
      expect_lt(abs(mean(centred^2) - variance_w),
                5 * sd(centred^2) / sqrt(B), label = label)
    }
  }
})

test_that("a gamma test is an htest with its null's mean, standard deviation and skewness", {
  set.seed(2)
  x <- dependent_data(30)
  test <- gamma_test(x, kernel = "laplace")
  expect_s3_class(test, c("w_test", "htest"), exact = TRUE)
  expect_identical(test$statistic, c(W = w_stat(x, kernel = "laplace")))
  expect_named(test$parameter, c("mean", "sd", "skewness"))
  expect_true(all(test$parameter > 0))
  expect_null(test$replicates)
  # Three variables: the shifted gamma with the three exact moments, the
  # p-value being in the tail where they can decide.
  parameter <- test$parameter
  shape <- 4 / parameter[["skewness"]]^2
  scale <- parameter[["sd"]] * parameter[["skewness"]] / 2
  expect_equal(test$p.value,
               pgamma(test$statistic[["W"]] - (parameter[["mean"]] - shape * scale),
                      shape = shape, scale = scale, lower.tail = FALSE))
  expect_match(test$method,
               paste("shifted gamma approximation with the exact permutation mean,",
                     "variance and skewness"))
  expect_match(capture.output(print(test)),
               "mean = [0-9.]+, sd = [0-9.]+, skewness = [0-9.]+,", all = FALSE)
  pair <- gamma_test(x[, 1:2])
  expect_match(pair$method, "large-sample null distribution \\(weighted chi-squares\\)")
})

test_that("the gamma method rejects clearly dependent columns", {
  set.seed(3)
  x <- dependent_data(60)
  for (kernel in c("gaussian", "laplace")) {
    expect_lt(gamma_test(x, kernel = kernel)$p.value, 0.001)
  }
  expect_lt(gamma_test(trees)$p.value, 0.001)
})

test_that("gamma p-values on independent variables reject at about the level", {
  skip_simulation_under_memory_checks()
  set.seed(4)
  # Where the asymptotic moments rejected 38% of the time at the 5% level.
  p_values <- vapply(1:100, function(i) {
    gamma_test(independent_data(30, 5))$p.value
  }, numeric(1))
  # More than 12 of 100 below 0.05 has probability 0.002 at a true 5%.
  expect_lte(sum(p_values <= 0.05), 12)
  expect_gt(mean(p_values), 0.4)
  expect_lt(mean(p_values), 0.6)
})

test_that("with fewer than two varying columns the gamma p-value is 1", {
  expect_warning(test <- w_test(cbind(rnorm(20), 2, -1), method = "gamma"),
                 "columns 2 and 3 never vary.*the p-value is 1")
  expect_identical(test$p.value, 1)
  expect_true(all(is.na(test$parameter)))
})

test_that("W that no permutation moves gets p-value 1", {
  set.seed(6)
  # Integers and bandwidths of 0.01: every kernel is 0 off the diagonal, so
  # W is the same under every permutation of the rows.
  x <- replicate(3, sample(40))
  expect_warning(
    test <- w_test(x, method = "gamma", bandwidth = 0.01, standardize = FALSE),
    "moves W beyond its rounding .* 3 kernels vanishes off the diagonal.*larger bandwidths")
  expect_identical(test$p.value, 1)
  expect_true(all(is.na(test$parameter)))
  # Fifty standard normal variables at their median-heuristic bandwidths:
  # the product of the kernels averages about 1e-18 off the diagonal.
  expect_warning(
    test <- w_test(independent_data(200, 50), method = "gamma"),
    "50 kernels vanishes")
  expect_identical(test$p.value, 1)
})

test_that("a flat kernel is refused with its variable and bandwidth", {
  set.seed(7)
  x <- independent_data(40, 3)
  for (kernel in c("gaussian", "laplace")) {
    expect_error(w_test(x, method = "gamma", kernel = kernel,
                        bandwidth = c(1, 1e5, 1)),
                 "kernel of column 2 is flat: its bandwidth \\(1e\\+05\\).*smaller bandwidth.*method = \"permutation\"",
                 class = "bexil_error")
  }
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

test_that("a test of two variables estimates the strength the map reports, and prints it", {
  set.seed(36)
  pairs <- list(faithful, data.frame(a = rnorm(40), b = rnorm(40)),
                iris[c("Sepal.Length", "Species")],
                list(x = rnorm(30), k = rep(1, 30)))
  for (data in pairs) {
    strength <- suppressWarnings(w_map(data))$table$strength
    for (method in c("gamma", "permutation")) {
      test <- suppressWarnings(w_test(data, method = method, B = 19))
      expect_named(test$estimate, "strength")
      expect_equal(test$estimate[["strength"]], strength, tolerance = 1e-9,
                   info = method)
    }
  }
  printed <- capture.output(print(gamma_test(faithful), digits = 4))
  at <- grep("^sample estimates:$", printed)
  expect_length(at, 1)
  expect_match(printed[at + 1], "^ *strength *$")
  expect_match(printed[at + 2], "^ *0\\.7995 *$")
  # Beyond a pair, and for the multiscale test, the map gives the strengths.
  expect_null(gamma_test(trees)$estimate)
  expect_null(w_test(faithful, bandwidth = "multiscale", B = 19)$estimate)
})
