# The multiscale dependence map: the map at each multiple of the multiscale
# grid, each row's p-value that of w_test(bandwidth = "multiscale") of the
# row's two sides (Bonferroni's over the scales with the gamma method; with
# permutations, Q against its replicates, the same permutations at every
# scale), W and strength at the median scale.

sine_data <- function(seed, noise, n = 200) {
  set.seed(seed)
  x <- runif(n, 0, 2 * pi)
  data.frame(x = x, y = sin(4 * x) + noise * rnorm(n), a = rnorm(n),
             b = rnorm(n))
}

test_that("W and strength are the median map's, and each p-value comes from the scales' p-values", {
  data <- sine_data(11, 1, n = 60)
  median <- w_map(data)
  multiples <- 2^(4:-2)
  S <- length(multiples)
  # The maps at bandwidths fixed to each multiple of the median map's.
  fixed <- lapply(multiples, function(m) {
    w_map(data, bandwidth = m * unname(median$bandwidth))
  })
  gamma <- sapply(fixed, `[[`, "gamma.p.value")
  for (method in c("gamma", "permutation")) {
    set.seed(5)
    multiscale <- w_map(data, bandwidth = "multiscale", method = method,
                        B = 199)
    after <- runif(1)
    table <- as.data.frame(multiscale)
    expect_identical(table$W, median$table$W)
    expect_identical(table$strength, median$table$strength)
    expect_identical(multiscale$bandwidth, median$bandwidth)
    expect_identical(multiscale$multiples, multiples)
    if (method == "permutation") {
      # Every scale draws the same permutations, as the fixed maps each
      # from the same seed do, and the stream ends where one scale's
      # replicates leave it.
      p <- sapply(multiples, function(m) {
        set.seed(5)
        w_map(data, bandwidth = m * unname(median$bandwidth),
              method = "permutation", B = 199)$table$p.value
      })
      expect_identical(after, runif(1))
      # Each row's p-value comes from the B permutations that every scale
      # shares.
      expect_identical(multiscale$permuted, rep(199L, nrow(table)))
      expect_identical(unname(multiscale$scale.p.value), unname(p))
      expect_identical(multiscale$adjust, "westfall-young")
      printed <- paste(capture.output(print(multiscale)), collapse = " ")
      expect_match(printed, "w_test\\(\\)'s multiscale Q for the row, from 199 permutation")
      expect_true(all(table$p.adjusted >= table$p.value))
      expect_equal(table$scale, multiples[apply(p, 1, which.min)])
    } else {
      expect_equal(table$p.adjusted, p.adjust(table$p.value, "holm"))
      expect_equal(multiscale$gamma.p.value,
                   pmin(1, S * apply(gamma, 1, min)), tolerance = 1e-12)
      # Rows tested again by permutations have their own replicates.
      p <- gamma
      p[multiscale$scale.p.value != gamma] <- NA
      kept <- stats::complete.cases(p)
      expect_gt(sum(kept), 5)
      expect_equal(unname(multiscale$scale.p.value[kept, ]),
                   unname(p[kept, ]), tolerance = 1e-12)
      expect_equal(table$p.value[kept], pmin(1, S * apply(p[kept, ], 1, min)),
                   tolerance = 1e-12)
      expect_equal(table$scale[kept],
                   multiples[apply(p[kept, ], 1, which.min)])
    }
  }
})

test_that("a sine the median map misses is found at a quarter of the median bandwidth", {
  data <- sine_data(2, 0.7)
  median <- as.data.frame(w_map(data))
  multiscale <- w_map(data, bandwidth = "multiscale")
  table <- as.data.frame(multiscale)
  expect_identical(c(table$var1[1], table$var2[1]), c("x", "y"))
  expect_gt(median$p.adjusted[1], 0.5)
  expect_lt(table$p.adjusted[1], 1e-4)
  expect_equal(table$scale[1], 1 / 4)
  # The independent columns stay unremarkable.
  null <- !table$var1 %in% c("x", "y") & !table$var2 %in% c("x", "y")
  expect_true(all(table$p.adjusted[null] > 0.05))
  out <- capture.output(print(multiscale))
  expect_match(out, "x ~ y .* 1/4", all = FALSE)
  expect_match(out, "smallest over 7 scales", all = FALSE)
})

test_that("rows that no scale sees, a constant's or an identifier's, have no scale", {
  set.seed(34)
  u <- rnorm(20)
  cases <- list(
    list(data = data.frame(a = u, b = u + rnorm(20), k = 1),
         unseen = c(FALSE, TRUE, TRUE, FALSE, FALSE, TRUE)),
    list(data = data.frame(a = u, b = u + rnorm(20), id = factor(1:20)),
         unseen = c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE)))
  for (case in cases) {
    map <- suppressWarnings(w_map(case$data, bandwidth = "multiscale"))
    expect_identical(is.na(map$table$scale), case$unseen)
    expect_true(all(map$table$p.value[case$unseen] == 1))
    printed <- capture.output(print(map))
    expect_match(printed, "^ a ~ b .* [0-9/]+ *$", all = FALSE)
    expect_length(grep(" - +$", printed), sum(case$unseen))
  }
})

test_that("the Laplace kernel is refused as w_test() refuses it; without bandwidths there is one scale", {
  expect_error(w_map(trees, kernel = "laplace", bandwidth = "multiscale"),
               "Laplace kernel .* has no such powers", class = "bexil_error")
  expect_error(w_map(trees, kernel = c("gaussian", "laplace", "gaussian"),
                     bandwidth = "multiscale"),
               "Laplace kernel", class = "bexil_error")
  set.seed(8)
  f <- factor(sample(letters[1:3], 80, TRUE))
  g <- factor(ifelse(runif(80) < 0.8, as.character(f), "a"))
  categories <- data.frame(f, g, h = factor(sample(1:2, 80, TRUE)))
  one <- w_map(categories, bandwidth = "multiscale")
  expect_identical(one$multiples, 1)
  expect_identical(one$table$p.value, w_map(categories)$table$p.value)
  expect_equal(one$table$scale, rep(1, 6))
})

test_that("workers give the multiscale map of this session, for either method", {
  set.seed(27)
  x <- matrix(rnorm(40 * 3), 40)
  x[, 2] <- sin(4 * x[, 1]) + rnorm(40, sd = 0.3)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterCall(cl, base::.libPaths, .libPaths())
  expect_identical(w_map(x, bandwidth = "multiscale", cl = cl),
                   w_map(x, bandwidth = "multiscale", threads = 1))
  set.seed(3)
  here <- w_map(x, bandwidth = "multiscale", method = "permutation", B = 39)
  after_here <- runif(1)
  set.seed(3)
  expect_identical(w_map(x, bandwidth = "multiscale", method = "permutation",
                         B = 39, cl = cl), here)
  expect_identical(runif(1), after_here)
})

test_that("a map of two variables and w_test() of them, permuted alike, give the same multiscale p-value", {
  set.seed(12)
  u <- runif(60, 0, 2 * pi)
  f <- factor(sample(letters[1:3], 60, TRUE))
  cases <- list(
    list(x = u, y = sin(4 * u) + rnorm(60), kernel = "gaussian"),
    list(x = u, y = sin(4 * u) + rnorm(60), kernel = "exponential"),
    list(x = u + 0.3 * as.integer(f), y = f, kernel = "gaussian"),
    list(x = rnorm(60), y = rnorm(60), kernel = "gaussian"))
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterCall(cl, base::.libPaths, .libPaths())
  local_shared_permutations()
  p <- numeric(0)
  for (case in cases) {
    for (response in c(FALSE, TRUE)) {
      set.seed(31)
      map <- if (response) {
        w_map(list(x = case$x), case$y, kernel = case$kernel,
              bandwidth = "multiscale", method = "permutation", B = 199,
              cl = cl)
      } else {
        w_map(list(x = case$x, y = case$y), kernel = case$kernel,
              bandwidth = "multiscale", method = "permutation", B = 199,
              cl = cl)
      }
      set.seed(31)
      test <- w_test(case$x, case$y, kernel = case$kernel,
                     bandwidth = "multiscale", B = 199, cl = cl)
      expect_identical(map$table$p.value, test$p.value)
      # One row: Westfall and Young's maximum is the row's own Q.
      expect_identical(map$table$p.adjusted, test$p.value)
      p <- c(p, test$p.value)
    }
  }
  # The p-values span the range where a difference in Q would show.
  expect_gt(sum(p > 0.02 & p < 0.98), 3)
})

test_that("a row of a larger map is w_test() of its pair by permutations, within Monte Carlo error", {
  skip_simulation_under_memory_checks()
  B <- 999
  for (seed in 1:3) {
    data <- sine_data(40 + seed, 1.2, n = 60)
    set.seed(seed)
    map <- w_map(data, bandwidth = "multiscale", method = "permutation", B = B)
    set.seed(seed)
    test <- w_test(data$x, data$y, bandwidth = "multiscale", B = B)
    p <- test$p.value
    row <- map$table$var1 == "x" & map$table$var2 == "y"
    # Two independent sets of B replicates: the difference has variance
    # 2 p (1 - p) / B.
    expect_lt(abs(map$table$p.value[row] - p),
              4 * sqrt(2 * max(p * (1 - p), 0.01) / B) + 2 / B)
  }
})

test_that("a gamma multiscale map's pair rows are w_test()'s gamma multiscale tests of the pairs", {
  set.seed(19)
  n <- 80
  x <- runif(n, 0, 2 * pi)
  f <- factor(sample(letters[1:3], n, TRUE))
  data <- data.frame(x = x, y = sin(4 * x) + 0.6 * rnorm(n), a = rnorm(n),
                     f = f, g = factor(ifelse(runif(n) < 0.5, "u", as.character(f))))
  map <- w_map(data, bandwidth = "multiscale")
  table <- as.data.frame(map)
  pairs <- which(table$var2 != "(all others)")
  expect_length(pairs, 10)
  p <- vapply(pairs, function(r) {
    w_test(data[[table$var1[r]]], data[[table$var2[r]]],
           bandwidth = "multiscale", method = "gamma")$p.value
  }, numeric(1))
  expect_equal(table$p.value[pairs], p, tolerance = 1e-10)
  expect_equal(map$gamma.p.value[pairs], p, tolerance = 1e-10)
  # The two categories have no bandwidth: one scale, as in w_test(), which
  # is the median test.
  fg <- table$var1 == "f" & table$var2 == "g"
  expect_equal(table$p.value[fg],
               w_test(data$f, data$g, method = "gamma")$p.value,
               tolerance = 1e-12)
  expect_equal(table$scale[fg], 1)
  expect_identical(unname(is.na(map$scale.p.value[fg, ])), map$multiples != 1)
  expect_true(any(p > 0.01 & p < 0.99) && any(p < 1e-4))
})

test_that("the permutation multiscale map holds the family-wise error on independent columns", {
  skip_simulation_under_memory_checks()
  sets <- 200
  set.seed(2026)
  rejected <- vapply(seq_len(sets), function(s) {
    map <- w_map(matrix(rnorm(30 * 4), 30), bandwidth = "multiscale",
                 method = "permutation", B = 99, threads = 1)
    any(map$table$p.adjusted <= 0.05)
  }, logical(1))
  # Exact at 5% for Westfall and Young's maximum of the rows' Q: within
  # three binomial standard errors.
  expect_lt(abs(mean(rejected) - 0.05), 3 * sqrt(0.05 * 0.95 / sets))
})

test_that("the gamma multiscale map holds the family-wise error on independent columns", {
  skip_simulation_under_memory_checks()
  # At a quarter of the median bandwidths the product of seven of 8 normal
  # columns' kernels is nearly the identity. Where its t3 came from the
  # factor's cube, 60% of such maps of 100 rows rejected some row against
  # the others; at most 5% may, and 7 of 30 or more has a chance of 2e-3
  # at that rate.
  set.seed(8100)
  rejected <- vapply(1:30, function(s) {
    map <- w_map(matrix(rnorm(8 * 100), 100), bandwidth = "multiscale",
                 threads = 1, progress = FALSE)
    any(map$table$p.adjusted < 0.05)
  }, logical(1))
  expect_lt(sum(rejected), 7)
})

test_that("the permutation multiscale map finds a sine the median map misses", {
  skip_simulation_under_memory_checks()
  sets <- 40
  set.seed(20261219)
  found <- vapply(seq_len(sets), function(s) {
    n <- 150
    x <- runif(n, 0, 2 * pi)
    data <- data.frame(x = x, y = sin(4 * x) + 0.5 * rnorm(n), a = rnorm(n))
    c(median = w_map(data, method = "permutation", B = 99,
                     threads = 1)$table$p.adjusted[1],
      multiscale = w_map(data, bandwidth = "multiscale",
                         method = "permutation", B = 99,
                         threads = 1)$table$p.adjusted[1]) <= 0.05
  }, logical(2))
  # More often than the median map by over three standard errors of the
  # difference between the two rates on the same data sets.
  difference <- found["multiscale", ] - found["median", ]
  expect_gt(mean(difference), 3 * stats::sd(difference) / sqrt(sets))
})
