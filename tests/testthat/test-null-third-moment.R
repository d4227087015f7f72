# The exact third moment of W for a map's rows of a variable against all
# the others: the engine's invariants of each side's trace-free kernel, the
# closed form over them, and the map's tail built from it.

centered_kernel <- function(K) {
  K <- sweep(K, 1, rowMeans(K))
  sweep(K, 2, colMeans(K))
}

dense_invariants <- function(K) {
  A <- centered_kernel(K)
  n <- nrow(A)
  A0 <- A - sum(diag(A)) / (n - 1) * (diag(n) - 1 / n)
  d <- diag(A0)
  squares <- rowSums(A0 * A0)
  c(trace = sum(diag(A)), t2 = sum(squares), s2 = sum(d^2), s3 = sum(d^3),
    c3 = sum(A0^3), p = sum(d * squares), q = sum(d * (A0 %*% d)),
    t3 = sum((A0 %*% A0) * A0))
}

# Each variable's kernel matrix, and the products of all the others'.
dense_kernels <- function(prepared) {
  V <- length(prepared$sizes)
  K <- lapply(seq_len(V), function(v) {
    exp(-as.matrix(dist(prepared$scaled[, v]))^2)
  })
  c(K, lapply(seq_len(V), function(v) Reduce(`*`, K[-v])))
}

engine_invariants <- function(prepared, kernels, probe) {
  V <- length(prepared$sizes)
  members <- cbind(diag(V) == 1, diag(V) != 1)
  Bexil:::kernel_invariants(prepared, members, sapply(kernels, rowSums),
                            probe, 1L)
}

# The kernels of variables of `sizes` columns of x at bandwidth 1, each
# column's by its kernel, as the engine evaluates them: each variable's,
# then the products of all the others'.
column_kernels <- function(x, sizes, kernel) {
  column <- function(l) {
    d <- outer(x[, l], x[, l], "-")
    switch(kernel[l], gaussian = exp(-d^2), laplace = 1 / (1 + d^2),
           discrete = 1 * (d == 0))
  }
  columns <- split(seq_len(ncol(x)), rep(seq_along(sizes), sizes))
  K <- lapply(columns, function(cols) Reduce(`*`, lapply(cols, column)))
  c(K, lapply(seq_along(sizes), function(v) Reduce(`*`, K[-v])))
}

# Sets a value of the package's namespace until `env` ends.
local_namespace_value <- function(name, value, env = parent.frame()) {
  ns <- asNamespace("Bexil")
  original <- get(name, envir = ns)
  replace <- function(value) {
    unlockBinding(name, ns)
    assign(name, value, envir = ns)
    lockBinding(name, ns)
  }
  replace(value)
  withr::defer(replace(original), envir = env)
}

test_that("the engine's invariants are those of the dense trace-free kernels", {
  set.seed(61)
  cases <- list(
    six = matrix(rnorm(6 * 3), 6),
    seven = matrix(rt(7 * 4, 3), 7),
    ties = cbind(round(rnorm(12)), rnorm(12), sample(0:1, 12, TRUE)),
    heavy = matrix(rt(40 * 4, 3), 40))
  for (name in names(cases)) {
    prepared <- prepared_columns(cases[[name]])
    kernels <- dense_kernels(prepared)
    found <- engine_invariants(prepared, kernels, rep(TRUE, length(kernels)))
    expected <- vapply(kernels, dense_invariants, numeric(8))
    sweep_rows <- c("trace", "t2", "s2", "s3", "c3", "p", "q")
    # A binary column's diagonal is 0 to rounding: its s2, s3 and q are
    # compared absolutely.
    scale <- pmax(abs(expected[sweep_rows, ]), 1e-3)
    expect_lt(max(abs(found[sweep_rows, ] - expected[sweep_rows, ]) / scale),
              1e-10, label = name)
    n <- nrow(cases[[name]])
    if (n <= 20) {
      # No more rows than probes: the trace is exact.
      expect_equal(found["t3", ], expected["t3", ], tolerance = 1e-10,
                   info = name)
      expect_true(all(found["t3_se", ] == 0), info = name)
    } else {
      # The probes' estimate, within a few of its standard errors.
      expect_true(all(found["t3_se", ] > 0), info = name)
      expect_true(all(abs(found["t3", ] - expected["t3", ]) <=
                        4 * found["t3_se", ]), info = name)
    }
  }
})

test_that("the invariants hold for variables of several columns and for Laplace and discrete kernels", {
  set.seed(65)
  n <- 15
  x <- cbind(rnorm(n), rnorm(n), rt(n, 3), sample(0:2, n, TRUE), rnorm(n))
  sizes <- c(2L, 1L, 1L, 1L)
  kernel <- c("gaussian", "gaussian", "laplace", "discrete", "gaussian")
  V <- length(sizes)
  kernels <- column_kernels(x, sizes, kernel)
  kernels <- c(kernels, list(kernels[[1]] * kernels[[3]]))
  members <- cbind(diag(V) == 1, diag(V) != 1, c(TRUE, FALSE, TRUE, FALSE))
  found <- .Call(map_third_moment_cpp, x, sizes, kernel, members,
                 sapply(kernels, rowSums), rep(FALSE, ncol(members)), 0, 0L, 1L)
  expected <- vapply(kernels, dense_invariants, numeric(8))
  scale <- pmax(abs(expected), 1e-3)
  expect_lt(max(abs(found[1:8, ] - expected) / scale), 1e-10)
})

test_that("a constant column's kernel has every invariant 0, and t3 is only computed where asked", {
  prepared <- prepared_columns(matrix(rnorm(30 * 3), 30))
  prepared$scaled[, 1] <- 0
  kernels <- dense_kernels(prepared)
  found <- engine_invariants(prepared, kernels, rep(c(FALSE, TRUE), each = 3))
  expect_equal(unname(found[1:7, 1]), rep(0, 7))
  expect_true(all(is.na(found[c("t3", "t3_se"), 1:3])))
  expect_true(all(is.finite(found["t3", 4:6])))
  expect_identical(
    found, Bexil:::kernel_invariants(prepared, cbind(diag(3) == 1, diag(3) != 1),
                                     sapply(kernels, rowSums),
                                     rep(c(FALSE, TRUE), each = 3), 2L))
})

all_orders <- function(n) {
  if (n == 1) return(matrix(1L, 1, 1))
  p <- all_orders(n - 1)
  do.call(rbind, lapply(seq_len(n), function(i) cbind(i, ifelse(p >= i, p + 1L, p))))
}

test_that("the third moment is that of T over every permutation of 6 and 7 rows", {
  set.seed(62)
  for (n in 6:7) {
    prepared <- prepared_columns(cbind(rt(n, 3), rnorm(n), rexp(n)))
    kernels <- dense_kernels(prepared)
    found <- engine_invariants(prepared, kernels, rep(TRUE, 6))
    A <- centered_kernel(kernels[[1]])
    B <- centered_kernel(kernels[[4]])
    values <- apply(all_orders(n), 1, function(p) sum(A * B[p, p]))
    expect_equal(Bexil:::exact_third_moment(found[, 1], found[, 4], n),
                 mean((values - mean(values))^3), tolerance = 1e-10,
                 info = n)
  }
  expect_identical(Bexil:::exact_third_moment(found[, 1], found[, 4], 5), NA_real_)
})

test_that("a map's rows against the others take the shifted gamma with the exact third moment where their tail can matter, and not far out in it", {
  set.seed(63)
  x <- matrix(rt(16 * 4, 3), 16)
  x[, 4] <- x[, 1] + x[, 2] + rnorm(16, sd = 0.5)
  map <- w_map(x, threads = 1)
  prepared <- prepared_columns(x)
  kernels <- dense_kernels(prepared)
  n <- nrow(x)
  others <- which(map$table$var2 == "(all others)")
  limit <- Bexil:::third_moment_p_limit
  large_sample <- numeric(4)
  for (v in 1:4) {
    A <- centered_kernel(kernels[[v]])
    B <- centered_kernel(kernels[[4 + v]])
    w <- sum(A * B) / n
    test <- w_test(prepared$scaled[, v], prepared$scaled[, -v],
                   method = "gamma", bandwidth = 1, standardize = FALSE)
    large_sample[v] <- test$p.value
    expect_equal(map$table$W[others[v]], w, tolerance = 1e-10)
    expected <- if (test$p.value <= limit) {
      variance <- test$parameter[["sd"]]^2
      third <- Bexil:::exact_third_moment(dense_invariants(kernels[[v]]),
                                          dense_invariants(kernels[[4 + v]]), n)
      Bexil:::moment_tail(w, test$parameter[["mean"]], variance,
                          third / n^3 / variance^1.5)
    } else test$p.value
    expect_equal(map$gamma.p.value[others[v]], expected, tolerance = 1e-8,
                 info = v)
  }
  # Both kinds of rows were met.
  expect_true(any(large_sample <= limit) && any(large_sample > limit))
  # Rows far out in the tail keep it too: here one of the four is below the
  # floor, the others between it and the limit. The map's own
  # large-sample tails are those of a map where no row takes the third
  # moment.
  set.seed(67)
  n <- 50
  x <- matrix(rt(n * 4, 3), n)
  x[, 4] <- x[, 1] + x[, 2] + rnorm(n, sd = 0.05)
  x[, 3] <- x[, 1] - x[, 2] + rnorm(n, sd = 0.05)
  map <- w_map(x, threads = 1)
  plain <- local({
    local_namespace_value("third_moment_p_limit", -1)
    w_map(x, threads = 1)
  })
  others <- map$table$var2 == "(all others)"
  large_sample <- plain$gamma.p.value[others]
  far <- large_sample < Bexil:::third_moment_p_floor
  expect_true(any(far) && any(!far & large_sample <= limit))
  expect_identical(map$gamma.p.value[others][far], large_sample[far])
  # The exact third moment moves the others.
  expect_true(all(abs(log(map$gamma.p.value[others][!far] / large_sample[!far])) > 0.01))
  # The pairs keep the large-sample tail of w_test().
  test <- w_test(x[, 1], x[, 3], method = "gamma",
                 bandwidth = unname(map$bandwidth[c(1, 3)]))
  expect_equal(map$gamma.p.value[2], test$p.value, tolerance = 1e-6)
})

test_that("the map with the probes' estimate is the same doubles twice, on any number of threads and on either vector path", {
  set.seed(64)
  # Rows enough for the sweeps and the spectra to take several threads.
  x <- matrix(rt(600 * 6, 3), 600)
  one <- w_map(x, threads = 1)
  expect_identical(w_map(x, threads = 1), one)
  expect_identical(w_map(x, threads = 2), one)
  # The kernels' spectra and the third moment's sweeps in their baseline
  # build; rows of several columns and an exponential kernel too.
  expect_identical(withr::with_envvar(c(BEXIL_VECTOR_PATH = "baseline"),
                                      w_map(x, threads = 2)), one)
  mixed <- data.frame(a = I(x[, 1:2]), b = x[, 3], c = x[, 4] + x[, 1])
  wide <- w_map(mixed, kernel = "exponential", threads = 1)
  expect_identical(withr::with_envvar(c(BEXIL_VECTOR_PATH = "baseline"),
                                      w_map(mixed, kernel = "exponential", threads = 1)),
                   wide)
})

test_that("the invariants are the same doubles whether the sweeps keep the probed kernels, some at a time, or evaluate them again", {
  set.seed(66)
  n <- 300  # enough for the sweeps to take two threads
  # Gaussian columns, and a mix whose kernels the engine evaluates column by
  # column (Laplace, discrete, two columns in one variable).
  mixed <- cbind(rnorm(n), rnorm(n), rt(n, 3), sample(0:2, n, TRUE), rnorm(n))
  cases <- list(
    gaussian = list(x = matrix(rt(n * 4, 3), n), sizes = rep(1L, 4),
                    kernel = rep("gaussian", 4)),
    mixed = list(x = mixed, sizes = c(2L, 1L, 1L, 1L),
                 kernel = c("gaussian", "gaussian", "laplace", "discrete", "gaussian")))
  # Every kernel at once, one at a time, three (then the last alone).
  pairs <- n * (n + 1) / 2
  for (name in names(cases)) {
    case <- cases[[name]]
    V <- length(case$sizes)
    members <- cbind(diag(V) == 1, diag(V) != 1)
    probe <- rep(c(FALSE, TRUE), each = V)
    row_sums <- sapply(column_kernels(case$x, case$sizes, case$kernel), rowSums)
    invariants <- function(kept, threads) {
      .Call(map_third_moment_cpp, case$x, case$sizes, case$kernel, members,
            row_sums, probe, kept, 0L, as.integer(threads))
    }
    evaluated <- invariants(0, 1)
    expect_true(all(is.finite(evaluated[8, probe])), info = name)
    for (kept in c(2^23, pairs, 3 * pairs)) for (threads in 1:2) {
      expect_identical(invariants(kept, threads), evaluated,
                       info = paste(name, kept, threads))
    }
  }
})

test_that("up to exact_rows rows the probed kernels' t3 is exact, the same doubles on any number of threads", {
  set.seed(71)
  n <- 90
  case <- list(x = cbind(rnorm(n), rt(n, 3), rnorm(n), sample(0:2, n, TRUE), rnorm(n)),
               sizes = c(2L, 1L, 1L, 1L),
               kernel = c("gaussian", "gaussian", "laplace", "discrete", "gaussian"))
  V <- length(case$sizes)
  kernels <- column_kernels(case$x, case$sizes, case$kernel)
  members <- cbind(diag(V) == 1, diag(V) != 1)
  invariants <- function(exact_rows, threads, kept = 2^23) {
    .Call(map_third_moment_cpp, case$x, case$sizes, case$kernel, members,
          sapply(kernels, rowSums), rep(TRUE, 2 * V), kept, as.integer(exact_rows),
          as.integer(threads))
  }
  exact <- invariants(n, 1)
  dense <- vapply(kernels, dense_invariants, numeric(8))
  expect_equal(exact[8, ], unname(dense["t3", ]), tolerance = 1e-10)
  expect_identical(exact[9, ], rep(0, 2 * V))
  expect_identical(invariants(n, 2), exact)
  # Fewer rows allowed, or kernels not kept: the probes' estimate.
  expect_true(all(invariants(n - 1, 1)[9, ] > 0))
  expect_true(all(invariants(n, 1, kept = 0)[9, ] > 0))
})

test_that("a map of many columns keeps its level where the others' product is nearly the identity", {
  skip_simulation_under_memory_checks()
  # 15 normal columns of 100 rows: the product of 14 kernels is nearly 0
  # off the diagonal, where the factor's cube of the others' kernel, all
  # that was left of it after the centering, gave this row a skewness of
  # 1e5 and p = 2.8e-9; 20,000 permutations of its rows give p = 0.055.
  set.seed(15100)
  x <- matrix(rnorm(15 * 100), 100)
  map <- w_map(x, threads = 1, progress = FALSE)
  row <- map$table$var1 == "column 14" & map$table$var2 == "(all others)"
  expect_gt(map$table$p.value[row], 0.02)
  expect_lt(map$table$p.value[row], 0.15)
  # And over independent data sets: before, 84% of such maps rejected some
  # row against the others; at most 5% may, and 8 of 40 or more has a
  # chance of 1e-3 at that rate.
  set.seed(15101)
  rejected <- vapply(1:40, function(s) {
    map <- w_map(matrix(rnorm(15 * 100), 100), threads = 1, progress = FALSE)
    any(map$table$p.adjusted[map$table$var2 == "(all others)"] < 0.05)
  }, logical(1))
  expect_lt(sum(rejected), 8)
})
