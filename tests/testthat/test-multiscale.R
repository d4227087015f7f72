# The multiscale test: the engine's replicates at every scale from one exp
# per pair, the statistic (a quadratic form of W standardized by its exact
# permutation moments at each scale), its p-value's level and power, and
# what the result shows.

# Variables at the engine's widest scale and the bases of every scale, each
# next scale halving the bandwidths.
scale_setup <- function(x, sizes, kernel, S) {
  names <- if (is.list(kernel)) kernel[[1]] else kernel
  numeric <- rep_len(names, ncol(x)) %in% c("gaussian", "exponential")
  at <- function(s) {
    y <- x
    y[, numeric] <- x[, numeric] * 2^s
    y
  }
  list(at = at, bases = lapply(seq_len(S) - 1, function(s) {
    engine_w(at(s), sizes, kernel, base = TRUE)$base
  }))
}

multiscale_replicates <- function(x, sizes, kernel, bases, perms, threads = 1L) {
  .Call(w_multiscale_replicates_cpp, x, as.integer(sizes), kernel, bases, perms,
        threads)
}

test_that("replicates at every scale are each scale's replicates, on any number of threads", {
  set.seed(21)
  n <- 45
  x <- cbind(rnorm(n), rnorm(n), rnorm(n), sample(3, n, TRUE), rnorm(n))
  # A far row, whose kernels fall below the floors taken as 0 at the
  # narrower scales.
  x[1, 1] <- 12
  G <- exp(-as.matrix(dist(rnorm(n))))
  cases <- list(
    list(sizes = c(1, 1, 1, 1, 1), kernel = c("gaussian", "gaussian", "gaussian",
                                              "discrete", "gaussian")),
    list(sizes = c(2, 1, 2), kernel = c("exponential", "exponential", "exponential",
                                        "discrete", "exponential")),
    list(sizes = c(1, 2, 1, 1), kernel = c("gaussian", "exponential", "exponential",
                                           "discrete", "gaussian")),
    list(sizes = c(1, 1), kernel = list(c("exponential", "gram"), list(G)),
         columns = 1:2))
  for (case in cases) {
    columns <- if (is.null(case$columns)) seq_len(ncol(x)) else case$columns
    y <- x[, columns, drop = FALSE]
    if (is.list(case$kernel)) y[, 2] <- seq_len(n) - 1
    S <- 7
    setup <- scale_setup(y, case$sizes, case$kernel, S)
    kernel <- case$kernel
    # Replicates enough for several threads to share them.
    m <- 2500
    perms <- random_perms(n, m, length(case$sizes))
    got <- multiscale_replicates(y, case$sizes, kernel, setup$bases, perms)
    expect_identical(dim(got), c(as.integer(S), as.integer(m)))
    for (s in seq_len(S)) {
      want <- engine_replicates(setup$at(s - 1), case$sizes, kernel, perms,
                                base = setup$bases[[s]])
      expect_equal(got[s, ], want, tolerance = 1e-11,
                   info = paste(deparse(case$sizes), s))
    }
    expect_identical(multiscale_replicates(y, case$sizes, kernel, setup$bases,
                                           perms, 3L), got)
  }
  # Drawn in the engine, the permutations are sample.int()'s, in order.
  setup <- scale_setup(x, rep(1, 5), cases[[1]]$kernel, 3)
  set.seed(5)
  drawn <- multiscale_replicates(x, rep(1, 5), cases[[1]]$kernel, setup$bases, 4L)
  set.seed(5)
  given <- multiscale_replicates(x, rep(1, 5), cases[[1]]$kernel, setup$bases,
                                 matrix(replicate(16, sample.int(n)), n))
  expect_identical(drawn, given)
  expect_error(multiscale_replicates(x, rep(1, 5), "laplace", setup$bases, 2L),
               "Laplace kernel")
})

# A sine that the narrow scales see, and its multiscale test.
sine_test <- function() {
  set.seed(22)
  x <- runif(80, 0, 2 * pi)
  y <- sin(4 * x) + rnorm(80, sd = 0.5)
  set.seed(1)
  list(x = x, y = y, test = w_test(x, y, bandwidth = "multiscale", B = 99))
}

test_that("each scale's W is W at that multiple of the median bandwidths, the same on any threads", {
  sine <- sine_test()
  x <- sine$x
  y <- sine$y
  test <- sine$test
  scales <- test$scales
  expect_identical(scales$multiple, 2^(4:-2))
  # W at the median scale is w_stat()'s double; at the others, W at that
  # multiple of the median bandwidths.
  expect_identical(scales$W[scales$multiple == 1], w_stat(x, y))
  for (k in seq_len(nrow(scales))) {
    expect_equal(scales$W[k], w_stat(x, y, bandwidth = scales$multiple[k] *
                                       test$bandwidth), tolerance = 1e-12)
  }
  expect_equal(scales$z, (scales$W - scales$mean) / scales$sd)
  # The same replicates on any number of threads.
  set.seed(1)
  expect_identical(w_test(x, y, bandwidth = "multiscale", B = 99, threads = 1),
                   test)
  # And with replicates enough for several threads to share them.
  set.seed(2)
  one <- w_test(x, y, bandwidth = "multiscale", B = 999, threads = 1)
  set.seed(2)
  expect_identical(w_test(x, y, bandwidth = "multiscale", B = 999, threads = 3), one)
})

test_that("each scale's W is standardized by its exact permutation moments", {
  # Every one of the 120 orders of 5 rows, at the widest and the narrowest
  # scale: the mean and the standard deviation over them are the scale's.
  set.seed(22)
  x <- rnorm(5)
  y <- x^2 + rnorm(5)
  test <- w_test(x, y, bandwidth = "multiscale", B = 19)
  scales <- test$scales
  orders <- as.matrix(expand.grid(rep(list(1:5), 5)))
  orders <- orders[apply(orders, 1, function(o) length(unique(o)) == 5), ]
  for (k in c(1, 7)) {
    h <- unname(scales$multiple[k] * test$bandwidth)
    w <- apply(orders, 1, function(o) w_stat(x, y[o], bandwidth = h, threads = 1))
    expect_equal(scales$mean[k], mean(w), tolerance = 1e-10)
    expect_equal(scales$sd[k], sqrt(mean((w - mean(w))^2)), tolerance = 1e-10)
  }
})

test_that("the statistic is the shrunk quadratic form of the scales, signed and weighted along their common rise", {
  set.seed(27)
  x <- rnorm(60)
  vars <- list(x = x, y = x^2 + rnorm(60), z = rnorm(60))
  prepared <- Bexil:::prepare_variables(
    Bexil:::as_variables(vars, NULL, list(x = "vars", y = NULL,
                                          elements = names(vars)),
                         stats::na.fail, NULL),
    "gaussian", "median", TRUE, NULL)
  set.seed(2)
  run <- Bexil:::multiscale_null(prepared, "permutation", 49, 1L, NULL,
                                 FALSE, NULL, keep_scales = TRUE)
  Z <- cbind(run$scales$z[run$used], run$kept)
  expect_identical(dim(Z), c(7L, 50L))
  # z' ((1 - s) C + s I)^-1 z by a linear solve, with its first principal
  # term counted r times, and negative where the data lie against the
  # scales' common rise.
  s <- Bexil:::multiscale_shrink
  r <- Bexil:::multiscale_rise
  C <- Z %*% t(Z) / 50
  M <- (1 - s) * C + s * diag(7)
  v <- eigen(C, symmetric = TRUE)$vectors[, 1]
  v <- v * sign(sum(v))
  first <- drop(crossprod(v, Z))
  want <- colSums(Z * solve(M, Z)) +
    (r * sign(first) - 1) * first^2 / drop(crossprod(v, M %*% v))
  expect_equal(c(run$statistic, run$replicates), want, tolerance = 1e-10)
  expect_identical(run$p.value, (1 + sum(run$replicates >= run$statistic -
    sqrt(.Machine$double.eps) * max(1, abs(run$statistic)))) / 50)
  # Rising at every scale is evidence; falling at every scale is not.
  rise <- Bexil:::scales_statistic(cbind(rep(3, 7), Z[, -1]))
  fall <- Bexil:::scales_statistic(cbind(rep(-3, 7), Z[, -1]))
  expect_gt(rise[1], max(rise[-1]))
  expect_lt(fall[1], stats::median(fall[-1]))
  # At one scale the form is an increasing function of the standardized W,
  # so the test is the single scale's permutation test.
  one <- Bexil:::scales_statistic(Z[4, , drop = FALSE])
  expect_identical(order(one), order(Z[4, ]))
  # The test result reports Q with the same p-value.
  set.seed(2)
  test <- w_test(vars, bandwidth = "multiscale", B = 49)
  expect_identical(test$statistic, c(Q = run$statistic))
  expect_identical(test$p.value, run$p.value)
})

test_that("the multiscale tests hold their level and find what one bandwidth misses", {
  skip_simulation_under_memory_checks()
  set.seed(23)
  sets <- 300
  p <- vapply(seq_len(sets), function(i) {
    data <- switch(i %% 3 + 1,
                   list(rnorm(30), rnorm(30)),
                   list(rt(40, 3), matrix(rexp(80), 40)),
                   list(factor(sample(3, 40, TRUE)), rnorm(40), runif(40)))
    c(w_test(data, bandwidth = "multiscale", B = 99, threads = 1)$p.value,
      w_test(data, bandwidth = "multiscale", method = "gamma")$p.value)
  }, numeric(2))
  rates <- rowMeans(p <= 0.05)
  se <- sqrt(0.05 * 0.95 / sets)
  # Permutations: exact. Bonferroni over the gamma p-values: at most the
  # level, within noise.
  expect_lt(abs(rates[1] - 0.05), 3 * se)
  expect_lt(rates[2], 0.05 + 3 * se)
  # How often the multiscale and the median test reject data sets drawn by
  # make(), a list of variables.
  rejections <- function(sets, make) {
    rowMeans(replicate(sets, {
      data <- make()
      c(w_test(data, bandwidth = "multiscale", B = 99, threads = 1)$p.value,
        w_test(data, B = 99, threads = 1)$p.value) <= 0.05
    }))
  }
  # A sine of four periods: the median bandwidth smooths it away.
  found <- rejections(40, function() {
    x <- runif(100, 0, 2 * pi)
    list(x, sin(4 * x) + rnorm(100, sd = 0.7))
  })
  expect_gt(found[1], found[2] + 0.25)
  # A shift of location between categories: the wide scales see it best
  # (about 77% against 59% at 100 rows in the power study).
  set.seed(25)
  shifted <- rejections(60, function() {
    f <- factor(sample(3, 100, TRUE))
    list(f, rnorm(100, c(0, 0.4, 0.8)[f]))
  })
  expect_gt(shifted[1], shifted[2])
})

test_that("categories and Gram matrices have one scale; the Laplace kernel and w_stat() refuse", {
  set.seed(24)
  f <- factor(sample(c("a", "b"), 30, TRUE))
  g <- factor(ifelse(runif(30) < 0.8, as.character(f), "c"))
  test <- w_test(f, g, bandwidth = "multiscale", B = 19)
  expect_identical(test$scales$multiple, 1)
  expect_equal(test$scales$W, w_stat(f, g))
  mixed <- w_test(list(f, rnorm(30)), bandwidth = "multiscale", B = 19)
  expect_identical(nrow(mixed$scales), 7L)
  expect_error(w_test(rnorm(30), rnorm(30), bandwidth = "multiscale",
                      kernel = "laplace"),
               "Laplace kernel .* has no such powers", class = "bexil_error")
  expect_error(w_stat(rnorm(30), rnorm(30), bandwidth = "multiscale"),
               "w_test\\(\\) and w_map\\(\\) look at W at several bandwidths", class = "bexil_error")
  expect_error(w_test(1:3, c(2, 1, 3), bandwidth = "multiscale"),
               "needs at least 4 rows", class = "bexil_error")
  # Fewer than two variables that vary: no scale moves W.
  expect_warning(
    constant <- w_test(rnorm(20), rep(1, 20), bandwidth = "multiscale", B = 19),
    "never varies")
  expect_identical(constant$p.value, 1)
})

test_that("print names the scale with the most evidence and plot draws the replicates", {
  set.seed(25)
  x <- runif(60, 0, 2 * pi)
  test <- w_test(x, sin(4 * x) + rnorm(60, sd = 0.3), bandwidth = "multiscale",
                 B = 49)
  shown <- capture.output(print(test))
  best <- which.max(test$scales$z)
  expect_match(paste(shown, collapse = " "), sprintf(
    "most evidence at %s x the median bandwidths: W = %s",
    Bexil:::format_multiple(test$scales$multiple[best]),
    format(test$scales$W[best], digits = 5)), fixed = TRUE)
  expect_match(shown, "^Q = ", all = FALSE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(test))
  expect_invisible(plot(w_test(x, sin(4 * x), bandwidth = "multiscale",
                               method = "gamma")))
})

test_that("workers give the multiscale replicates of this session", {
  set.seed(26)
  x <- dependent_data(30)
  set.seed(3)
  here <- w_test(x, bandwidth = "multiscale", B = 29)
  set.seed(3)
  expect_identical(w_test(x, bandwidth = "multiscale", B = 29, cl = 2), here)
})
