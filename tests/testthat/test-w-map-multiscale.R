# The multiscale dependence map: the map at each multiple of the multiscale
# grid, each row's p-value over the scales (Bonferroni's with the gamma
# method; with permutations, calibrated by the same replicates at every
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
      expect_identical(multiscale$permuted, rep(S * 199, nrow(table)))
      expect_identical(unname(multiscale$scale.p.value), unname(p))
      # The row's largest score over the scales is reached by the
      # replicates at least as often as at the scale of its smallest
      # p-value, and at most as often as at all of them together.
      expect_true(all(table$p.value >= apply(p, 1, min)))
      expect_true(all(table$p.value <= pmin(1, rowSums(p))))
      expect_lt(table$p.value[1], min(1, S * min(p[1, ])))
      expect_identical(multiscale$adjust, "westfall-young")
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
