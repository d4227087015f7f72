aq <- na.omit(airquality)

test_that("every pair's W and gamma p-value are w_test()'s for the pair at the map's bandwidths", {
  map <- w_map(aq)
  table <- as.data.frame(map)
  pairs <- table[table$var2 != "(all others)", ]
  expect_equal(nrow(pairs), choose(6, 2))
  for (r in seq_len(nrow(pairs))) {
    a <- pairs$var1[r]
    b <- pairs$var2[r]
    h <- unname(map$bandwidth[c(a, b)])
    expect_equal(pairs$W[r], w_stat(list(aq[[a]], aq[[b]]), bandwidth = h),
                 tolerance = 1e-9)
    test <- w_test(aq[[a]], aq[[b]], method = "gamma", bandwidth = h)
    expect_equal(map$gamma.p.value[r], test$p.value, tolerance = 1e-6)
  }
  kept <- map$permuted == 0
  expect_true(sum(kept) > 10)
  expect_identical(table$p.value[kept], map$gamma.p.value[kept])
  expect_equal(table$p.adjusted, p.adjust(table$p.value, "holm"))
  expect_equal(map$adjust, "holm")
})

test_that("a variable against all the others is w_test() of it against the others' columns", {
  # The others' product kernel is the kernel of their columns together, at
  # their own bandwidths.
  map <- w_map(aq, kernel = "laplace")
  table <- as.data.frame(map)
  others <- table[table$var2 == "(all others)", ]
  expect_equal(others$var1, names(aq))
  scaled <- scale(aq)
  for (v in c(1, 4, 6)) {
    h <- map$bandwidth
    rest <- sweep(scaled[, -v], 2, h[-v], "/")
    test <- w_test(scaled[, v] / h[v], rest, method = "gamma", bandwidth = 1,
                   standardize = FALSE, kernel = "laplace")
    expect_equal(others$W[v], unname(test$statistic), tolerance = 1e-9)
    # The same exact mean and variance, with the exact third moment in
    # place of the large-sample skewness where the tail can matter; the
    # others' tr(B0^3) comes from the probes, within about a tenth.
    if (test$p.value > Bexil:::third_moment_p_limit) {
      expect_equal(map$gamma.p.value[nrow(table) - 6 + v], test$p.value,
                   tolerance = 1e-6)
      next
    }
    laplace <- function(z) {
      Reduce(`*`, lapply(seq_len(ncol(z)), function(l) {
        1 / (1 + outer(z[, l], z[, l], "-")^2)
      }))
    }
    invariants <- function(K) {
      n <- nrow(K)
      A <- K - outer(rowMeans(K), colMeans(K), "+") + mean(K)
      A0 <- A - sum(diag(A)) / (n - 1) * (diag(n) - 1 / n)
      d <- diag(A0)
      c(s3 = sum(d^3), c3 = sum(A0^3), p = sum(d * rowSums(A0^2)),
        q = sum(d * (A0 %*% d)), t3 = sum((A0 %*% A0) * A0))
    }
    n <- nrow(aq)
    third <- Bexil:::exact_third_moment(invariants(laplace(scaled[, v, drop = FALSE] / h[v])),
                                        invariants(laplace(rest)), n) / n^3
    variance <- test$parameter[["sd"]]^2
    expect_equal(map$gamma.p.value[nrow(table) - 6 + v],
                 Bexil:::moment_tail(others$W[v], test$parameter[["mean"]],
                                     variance, third / variance^1.5),
                 tolerance = 0.1)
  }
})

test_that("signs: no pair depends, every variable depends on the others together", {
  set.seed(7)
  n <- 200
  x <- sample(c(-1, 1), n, replace = TRUE)
  y <- sample(c(-1, 1), n, replace = TRUE)
  table <- as.data.frame(w_map(data.frame(x, y, z = x * y)))
  pairs <- table$var2 != "(all others)"
  expect_true(all(table$p.adjusted[pairs] > 0.05))
  expect_true(all(table$p.adjusted[!pairs] < 1e-10))
  expect_true(all(table$strength[!pairs] > 0.2))
  expect_true(all(table$strength[pairs] < 0.05))
})

test_that("strength is 1 for a copy and near 0 for independent columns", {
  set.seed(3)
  u <- rnorm(300)
  table <- as.data.frame(w_map(cbind(u = u, copy = 3 * u + 1,
                                     other = rnorm(300))))
  expect_equal(table$strength[1], 1, tolerance = 1e-12)
  expect_lt(max(table$strength[2:3]), 0.03)
  expect_true(all(table$strength >= 0 & table$strength <= 1))
})

test_that("the map is the same doubles on any number of threads, and for a pass in tiles", {
  set.seed(4)
  x <- matrix(rnorm(700 * 5), 700)  # several blocks of rows
  x[, 2] <- x[, 2] + x[, 1]
  one <- w_map(x, threads = 1)
  expect_identical(w_map(x, threads = 2), one)
  expect_identical(w_map(x[, 5:1], threads = 1)$table$W[10], one$table$W[1])
})

test_that("a long map's pass reports the share of the pairs done as its tiles end", {
  set.seed(25)
  x <- matrix(stats::rnorm(6000 * 3), ncol = 3)  # 210 tiles of pairs
  withr::local_options(Bexil.progress.delay = 0.1)
  shown <- capture.output(with_progress <- w_map(x, progress = TRUE, threads = 1),
                          type = "message")
  lines <- unlist(strsplit(paste(shown, collapse = "\n"), "[\r\n]"))
  lines <- trimws(lines[nzchar(trimws(lines))])
  during <- grep("^map of 3 variables over 6,000 rows: [0-9]+% of the pairs, ",
                 lines, value = TRUE)
  shares <- as.numeric(sub("^[^:]*: ([0-9]+)%.*", "\\1", during))
  expect_true(any(shares > 0 & shares < 100))
  expect_false(is.unsorted(shares))
  expect_match(lines, "^map of 3 variables over 6,000 rows: 100% of the pairs in [0-9.]+ (s|min|h)$",
               all = FALSE)
  expect_identical(with_progress, w_map(x, progress = FALSE, threads = 2))
})

test_that("with y each variable of x is tested against y alone, as a formula's response", {
  by_y <- w_map(aq[, c("Solar.R", "Wind", "Temp")], aq$Ozone)
  formula <- w_map(Ozone ~ Solar.R + Wind + Temp, data = airquality,
                   na.action = na.omit)
  full <- as.data.frame(w_map(aq[, c("Ozone", "Solar.R", "Wind", "Temp")]))
  expect_identical(by_y$table$var1, c("Solar.R", "Wind", "Temp"))
  expect_identical(formula$table$var2, rep("Ozone", 3))
  expect_equal(formula$table$W, by_y$table$W)
  expect_equal(by_y$table$W, full$W[1:3], tolerance = 1e-12)
  expect_equal(by_y$table$p.value, full$p.value[1:3], tolerance = 1e-9)
  expect_identical(dim(as.matrix(formula)), c(3L, 1L))
})

test_that("a map's title keeps the formula as written and counts the variables tested", {
  cases <- list(
    list(quote(w_map(Ozone ~ Solar.R + Wind + Temp, data = airquality, na.action = na.omit)),
         "Dependence map of Ozone ~ Solar.R + Wind + Temp in airquality (3 variables, 111 rows)"),
    list(quote(w_map(aq$Wind, aq$Ozone)),
         "Dependence map of aq$Wind and aq$Ozone (1 variable, 111 rows)"),
    list(quote(w_map(~ Wind + Temp + Ozone, data = aq)),
         "Dependence map of ~Wind + Temp + Ozone in aq (3 variables, 111 rows)"))
  for (case in cases) {
    expect_match(capture.output(print(eval(case[[1]]))), case[[2]], fixed = TRUE,
                 all = FALSE, info = deparse(case[[1]]))
  }
})

test_that("variables of several columns, categories and Gram matrices have their rows", {
  set.seed(5)
  n <- 60
  f <- factor(sample(letters[1:3], n, replace = TRUE))
  size <- cbind(rnorm(n), rnorm(n))
  g <- rnorm(n) + as.integer(f)
  K <- exp(-outer(g, g, "-")^2)
  map <- w_map(list(f = f, size = size, g = gram(K)))
  table <- as.data.frame(map)
  expect_identical(table$var2, c("size", "g", "g", rep("(all others)", 3)))
  expect_equal(table$W[1], w_stat(f, size, bandwidth = c(1, map$bandwidth[["size"]])),
               tolerance = 1e-9)
  expect_lt(table$p.value[2], 1e-4)
})

test_that("matrices and the print and plot methods show the map", {
  map <- w_map(trees)
  m <- as.matrix(map)
  expect_identical(dim(m), c(3L, 3L))
  expect_equal(m, t(m))
  expect_equal(unname(diag(m)), rep(1, 3))
  expect_equal(m["Girth", "Volume"],
               map$table$strength[map$table$var1 == "Girth" &
                                    map$table$var2 == "Volume"])
  expect_true(all(is.na(diag(as.matrix(map, "p.value")))))
  out <- capture.output(print(map))
  expect_match(out, "Girth ~ Volume", all = FALSE)
  expect_match(out, "all the others", all = FALSE)
  expect_lt(grep("Girth ~ Volume", out), grep("Girth ~ Height", out))
  file <- tempfile(fileext = ".pdf")
  on.exit(unlink(file))
  grDevices::pdf(file)
  expect_identical(plot(map), map)
  # Against 29 others at 40 rows the others' kernel can vanish off the
  # diagonal: one warning for those rows.
  set.seed(2)
  expect_warning(wide <- w_map(matrix(rnorm(30 * 40), 40)),
                 "for [0-9]+ rows? .*~ \\(all others\\).*vanishes")
  expect_identical(plot(wide), wide)
  grDevices::dev.off()
})

test_that("the response is y, whatever the names of x's variables", {
  set.seed(31)
  x <- cbind(y = rnorm(30), a = rnorm(30))
  y <- x[, "a"] + rnorm(30, sd = 0.3)
  expect_message(named <- w_map(x, y), "\"y\" renamed \"y.1\"")
  expect_identical(named$table$var1, c("y", "a"))
  expect_identical(named$response, "y.1")
  expect_equal(named$table$W, w_map(unname(x), y)$table$W)
  # One variable with y, even y itself.
  a <- rnorm(30)
  expect_message(itself <- w_map(a, a), "\"a\" renamed \"a.1\"")
  expect_identical(itself$table$var2, "a.1")
  expect_equal(itself$table$strength, 1)
})

test_that("repeated names, and the name of the rows against the others, are made unique", {
  set.seed(32)
  u <- rnorm(20)
  v <- u + rnorm(20)
  w <- rnorm(20)
  others <- data.frame(u, v, w)
  names(others)[1] <- "(all others)"
  cases <- list(
    list(data = list(a = u, a = v, b = w), names = c("a", "a.1", "b")),
    list(data = others, names = c("(all others).1", "v", "w")))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (case in cases) {
    expect_message(map <- w_map(case$data), "names each variable once")
    expect_identical(map$names, case$names)
    pairs <- map$table[map$table$var2 != "(all others)", ]
    for (what in c("strength", "p.value", "p.adjusted", "W")) {
      m <- as.matrix(map, what = what)
      expect_equal(m, t(m), info = what)
      expect_equal(m[cbind(pairs$var1, pairs$var2)], pairs[[what]], info = what)
      expect_false(anyNA(m[upper.tri(m)]), info = what)
    }
    expect_identical(plot(map), map)
  }
})

test_that("rows against categories that tell every row apart have p-value 1 by either method, with a warning", {
  set.seed(33)
  d <- data.frame(a = rnorm(20), b = rnorm(20), id = factor(sprintf("s%02d", 1:20)))
  for (method in c("gamma", "permutation")) {
    expect_warning(
      map <- w_map(d, method = method, B = 99),
      "5 rows of the map \\(a ~ id, b ~ id, a ~ \\(all others\\)\\) have a side whose categories tell every row apart")
    pair <- map$table$var1 == "a" & map$table$var2 == "b"
    expect_identical(map$table$p.value[!pair], rep(1, 5), info = method)
    expect_lt(map$table$p.value[pair], 1)
  }
  # Categories that rows share are seen.
  shared <- data.frame(a = rep(1:10, 2) + rnorm(20, sd = 0.1),
                       pair = factor(rep(1:10, 2)))
  expect_no_warning(map <- w_map(shared))
  expect_lt(map$table$p.value, 0.01)
})

test_that("unusable arguments are refused with what to do", {
  expect_error(w_map(trees, adjust = "sidak"), "adjust must be one of",
               class = "bexil_error")
  expect_error(w_map(trees[, 1, drop = FALSE]), "at least two variables",
               class = "bexil_error")
  expect_error(w_map(trees[1:6, ]), "at least 4d = 8 rows",
               class = "bexil_error")
  expect_error(w_map(airquality), "na.action = na.omit", class = "bexil_error")
  expect_error(print(w_map(trees), top = 0), "top must be")
  for (level in list(NaN, NA_real_, 1, "0.05")) {
    expect_error(plot(w_map(trees), level = level),
                 "level must be a number between 0 and 1, not", class = "bexil_error",
                 info = deparse(level))
  }
  expect_error(w_map(trees, bandwidth = 1e8), "far above the spread",
               class = "bexil_error")
  expect_error(w_map(trees, bandwidth = 300), "gamma approximation's moments",
               class = "bexil_error")
})

test_that("two variables make one row, for either method", {
  set.seed(9)
  x <- rnorm(40)
  y <- x + rnorm(40)
  gamma <- w_map(cbind(x, y))
  permutation <- w_map(cbind(x, y), method = "permutation", B = 99)
  expect_identical(nrow(gamma$table), 1L)
  expect_identical(nrow(permutation$table), 1L)
  expect_equal(permutation$table$W, gamma$table$W)
  expect_equal(permutation$table$p.value, 0.01)
})

test_that("the gamma map uses no random numbers: each row is the pair's gamma test, the same every time", {
  set.seed(8)
  x <- rnorm(60)
  d <- data.frame(a = x, b = x + rnorm(60, sd = 3), c = rnorm(60))
  seed <- .Random.seed
  map <- w_map(d)
  expect_identical(.Random.seed, seed)
  expect_identical(w_map(d), map)
  expect_identical(map$permuted, integer(6))
  expect_identical(map$table$p.value, map$gamma.p.value)
  # a ~ b, the row nearest the threshold, is w_test()'s gamma test of the
  # pair at the map's bandwidths.
  gamma <- w_test(d$a, d$b, method = "gamma",
                  bandwidth = unname(map$bandwidth[1:2]))
  expect_lt(gamma$p.value, 0.01)
  expect_equal(map$table$p.value[1], gamma$p.value, tolerance = 1e-6)
  expect_output(print(map), "p-values from W.s large-sample null distribution")
})

test_that("the gamma map holds its family-wise rate on hundreds of rows, far into the tail", {
  skip_simulation_under_memory_checks()
  set.seed(9)
  maps <- 200
  p <- vapply(seq_len(maps), function(s) {
    w_map(matrix(rnorm(8 * 800), 800), threads = 1)$table$p.value
  }, numeric(36))
  # Holm over 36 rows rejects where some p-value is below 0.05 / 36: at
  # most 5% of the maps, here within 2.5 standard errors (1.5 points).
  expect_lte(mean(apply(p, 2, min) < 0.05 / 36), 0.05 + 2.5 * 0.0154)
  # Row by row, 7,200 p-values: at 0.002, 14.4 expected, standard
  # deviation 3.8 for independent rows, taken a fifth larger for the rows
  # of one map, which share their variables; within 2.5 of those.
  expect_lte(sum(p < 0.002), 14.4 + 2.5 * 3.8 * 1.2)
})

test_that("permutation replicates of the map are each row's permutation null, the same on any threads", {
  set.seed(11)
  n <- 50
  u <- rnorm(n)
  d <- data.frame(a = u, b = u + rnorm(n), c = rnorm(n), e = rnorm(n))
  # Replicates enough for both threads to share them.
  B <- 499
  set.seed(1)
  one <- w_map(d, method = "permutation", B = B, threads = 1)
  set.seed(1)
  two <- w_map(d, method = "permutation", B = B, threads = 2)
  expect_identical(one, two)
  gamma <- w_map(d)
  expect_equal(one$table$W, gamma$table$W)
  expect_identical(one$permuted, rep(as.integer(B), 10))
  # Replicate 1 by hand: every variable permuted by its own permutation, in
  # order, for the pairs; a variable permuted alone against the others.
  prepared <- Bexil:::prepare_variables(
    Bexil:::as_variables(d, NULL, list(x = "d"), na.fail, NULL), "gaussian",
    "median", TRUE, NULL)
  pass <- .Call(Bexil:::w_map_cpp, prepared$scaled, prepared$sizes,
                prepared$engine_kernel, FALSE, TRUE, 1L, NULL)
  set.seed(3)
  replicates <- .Call(Bexil:::w_map_replicates_cpp, prepared$scaled,
                      prepared$sizes, prepared$engine_kernel, FALSE,
                      pass$base, NULL, 2L, 1L)
  set.seed(3)
  perms <- sapply(1:4, function(v) sample.int(n))
  h <- unname(gamma$bandwidth)
  permuted <- lapply(1:4, function(v) d[[v]][perms[, v]])
  pairs <- t(combn(4, 2))
  expect_equal(replicates[1, 1:6], apply(pairs, 1, function(i) {
    w_stat(permuted[i], bandwidth = h[i])
  }), tolerance = 1e-9)
  scaled <- sweep(scale(d), 2, h, "/")
  expect_equal(replicates[1, 7:10], vapply(1:4, function(v) {
    w_stat(scaled[perms[, v], v], scaled[, -v], bandwidth = 1,
           standardize = FALSE)
  }, numeric(1)), tolerance = 1e-9)
  p <- one$table$p.value
  expect_true(all(p >= 1 / (B + 1) & p <= 1))
  expect_equal(p[1], 1 / (B + 1))
  expect_gt(min(p[-c(1, 7, 8)]), 0.01)
})

test_that("permutation maps hold the family-wise rate on independent columns and see the signs", {
  skip_simulation_under_memory_checks()
  set.seed(12)
  sets <- 300
  rejected <- vapply(seq_len(sets), function(s) {
    map <- w_map(matrix(rnorm(6 * 40), 40), method = "permutation", B = 199,
                 threads = 1)
    any(map$table$p.adjusted < 0.05)
  }, logical(1))
  # Westfall and Young's maximum over the 21 rows is exact when every
  # variable is independent: 10 of the 200 values (data and replicates)
  # fall at or below 0.05, so the rate is 5%, to three standard errors of
  # the 300 data sets either way.
  se <- sqrt(0.05 * 0.95 / sets)
  expect_lte(abs(mean(rejected) - 0.05), 3 * se)
  n <- 100
  x <- sample(c(-1, 1), n, replace = TRUE)
  y <- sample(c(-1, 1), n, replace = TRUE)
  table <- w_map(data.frame(x, y, z = x * y), method = "permutation",
                 B = 499)$table
  expect_true(all(table$p.value[4:6] == 1 / 500))
  expect_true(all(table$p.adjusted[1:3] > 0.05))
})

test_that("a strong dependence among many variables is found by the permutation map, where Holm's adjustment cannot find it", {
  # 66 rows: Holm's smallest adjusted p-value is 66 / (B + 1) = 0.066.
  set.seed(13)
  expect_warning(
    holm <- w_map(mtcars, method = "permutation", B = 999, adjust = "holm",
                  threads = 1),
    "smallest possible is 0.066 .*Holm.*B = 1,320 or more")
  expect_true(all(holm$table$p.adjusted >= 66 / 1000))
  set.seed(13)
  expect_silent(map <- w_map(mtcars, method = "permutation", B = 999,
                             threads = 1))
  expect_identical(map$adjust, "westfall-young")
  expect_identical(map$table$p.value, holm$table$p.value)
  table <- map$table
  strongest <- table$var1 == "cyl" & table$var2 == "disp"
  expect_equal(table$p.adjusted[strongest], 1 / 1000)
  expect_gt(sum(table$p.adjusted < 0.05), 10)
  out <- capture.output(print(map))
  expect_match(out, "Westfall and Young", all = FALSE)
  expect_match(out, "adjusted by their joint null distribution", all = FALSE)
})

test_that("Westfall and Young's adjusted p-values rise along the step-down order and are at least the rows' own", {
  set.seed(14)
  n <- 60
  u <- rnorm(n)
  d <- data.frame(a = u, b = u + rnorm(n, sd = 1.5), c = rnorm(n),
                  e = rnorm(n), f = rnorm(n) + 0.3 * u)
  B <- 299
  map <- w_map(d, method = "permutation", B = B, threads = 1)
  p <- map$table$p.value
  adjusted <- map$table$p.adjusted
  expect_true(all(adjusted >= p))
  expect_true(all(adjusted >= 1 / (B + 1) & adjusted <= 1))
  # The rows' scores are their gamma tails: the order of the gamma map's
  # p-values (before any retest) is the step-down order.
  steps <- order(w_map(d)$gamma.p.value)
  expect_false(is.unsorted(adjusted[steps]))
  # The last step leaves one row, whose own replicates alone decide.
  last <- length(steps)
  expect_identical(adjusted[steps[last]],
                   max(adjusted[steps[last - 1]], p[steps[last]]))
  # With one row, the adjustment is the row's own p-value.
  set.seed(15)
  pair <- w_map(d[, c("a", "c")], method = "permutation", B = B)
  expect_identical(pair$table$p.adjusted, pair$table$p.value)
  # The replicates' joint null makes the maximum less than Holm's bound.
  expect_lt(adjusted[1], min(1, nrow(map$table) * p[1]))
})

test_that("a permutation map says when B leaves no adjusted p-value below 0.05, and which B would", {
  # trees: 3 pairs and 3 variables against the others, 6 rows.
  cases <- list(
    list(adjust = "holm", B = 99, warns = "0.06 .*Holm.*B = 120 or more"),
    list(adjust = "holm", B = 199, warns = NULL),
    list(adjust = "bonferroni", B = 99, warns = "Bonferroni.*B = 120 or more"),
    list(adjust = "westfall-young", B = 19,
         warns = "smallest possible is 0.05 .*B = 20 or more lets it\\.$"),
    list(adjust = "westfall-young", B = 20, warns = NULL),
    list(adjust = "hommel", B = 19, warns = "Hommel.*B = 20 or more"))
  for (case in cases) {
    call <- function() {
      w_map(trees, method = "permutation", B = case$B, adjust = case$adjust)
    }
    if (is.null(case$warns)) {
      expect_silent(call())
    } else {
      expect_warning(call(), case$warns)
    }
  }
  for (multiscale in c(FALSE, TRUE)) {
    expect_warning(w_map(trees, method = "permutation", B = 9,
                         bandwidth = if (multiscale) "multiscale" else "median"),
                   "B = 20 or more")
  }
  expect_error(w_map(trees, adjust = "westfall-young"),
               "use method = \"permutation\"", class = "bexil_error")
})

test_that("a long map gives way to an interrupt and the session goes on", {
  skip_on_os("windows")  # SIGINT is delivered differently there
  for (method in c("gamma", "permutation")) {
    child <- interrupt_child_r(sprintf('
      library(Bexil)
      x <- matrix(rnorm(40000 * 12), 40000)  # minutes of work
      writeLines(as.character(Sys.getpid()), "PID_FILE")
      outcome <- tryCatch(w_map(x, method = "%s", B = 20, threads = 2,
                                progress = FALSE),
                          interrupt = function(e) "interrupted")
      stopped <- Sys.time()
      after <- w_map(trees)$table$W[1]
      writeLines(c(if (is.character(outcome)) outcome else "finished",
                   format(as.numeric(stopped), digits = 15), format(after)),
                 "OUT_FILE")
    ', method), after = 3)
    expect_true(child$started)
    expect_true(child$finished)
    expect_identical(child$out[1], "interrupted")
    expect_lt(as.numeric(child$out[2]) - child$signalled, 2)
    expect_equal(as.numeric(child$out[3]), w_map(trees)$table$W[1],
                 tolerance = 1e-6)
  }
})

test_that("workers give the map of this session, for either method", {
  set.seed(4)
  x <- matrix(rnorm(700 * 4), 700)  # several blocks of rows, so tiles
  x[, 2] <- x[, 2] + x[, 1]
  expect_identical(w_map(x, cl = 2), w_map(x, threads = 1))
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterCall(cl, base::.libPaths, .libPaths())
  small <- x[1:60, ]
  set.seed(2)
  here <- w_map(small, method = "permutation", B = 39)
  set.seed(2)
  expect_identical(w_map(small, method = "permutation", B = 39, cl = cl), here)
  expect_identical(w_map(small[, 1:3], small[, 4], cl = cl),
                   w_map(small[, 1:3], small[, 4]))
  left <- parallel::clusterEvalQ(cl, ls(Bexil:::worker_state))
  expect_identical(left, list(character(0), character(0)))
})
