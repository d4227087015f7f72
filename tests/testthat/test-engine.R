engine_cases <- list(
  list(name = "three one-column variables", n = 12, sizes = c(1, 1, 1)),
  list(name = "variables of 2 and 1 columns", n = 15, sizes = c(2, 1)),
  list(name = "variables of 3, 1 and 2 columns", n = 9, sizes = c(3, 1, 2)),
  list(name = "one variable of 2 columns", n = 7, sizes = 2),
  list(name = "two rows", n = 2, sizes = c(1, 2)),
  list(name = "ties: values from a few integers", n = 14, sizes = c(2, 2), ties = TRUE)
)

test_that("W and the moments follow their definitions", {
  set.seed(11)
  for (case in engine_cases) {
    p <- sum(case$sizes)
    x <- if (isTRUE(case$ties)) {
      matrix(as.double(sample(0:2, case$n * p, replace = TRUE)), case$n)
    } else {
      matrix(rnorm(case$n * p), case$n)
    }
    for (kernel in c("gaussian", "laplace")) {
      got <- engine_w(x, case$sizes, kernel, moments = TRUE)
      want <- engine_reference(x, case$sizes, kernel)
      label <- paste(case$name, kernel)
      expect_equal(got$W, want$W, tolerance = 1e-10, label = label)
      expect_equal(unname(got$moments), want$moments, tolerance = 1e-12, label = label)
      expect_identical(rownames(got$moments), c("a", "b", "c"))
      expect_identical(engine_w(x, case$sizes, kernel)$W, got$W, label = label)
      expect_null(engine_w(x, case$sizes, kernel)$moments)
    }
  }
})

test_that("discrete and Gram columns, alone or beside numeric ones, give W, moments and replicates of their definitions", {
  set.seed(12)
  n <- 30
  z <- rnorm(n)
  gram <- exp(-outer(z, z, "-")^2 / 2)
  codes <- function() as.double(sample(1:3, n, replace = TRUE))
  x <- cbind(rnorm(n), codes(), rnorm(n), codes(), codes(), sample(n) - 1)
  cases <- list(
    list(sizes = c(2, 1, 2, 1),
         kernel = c("gaussian", "discrete", "laplace", "discrete", "discrete", "gram")),
    list(sizes = c(1, 1, 1, 3),
         kernel = c("laplace", "discrete", "gaussian", "discrete", "discrete", "gram")),
    list(sizes = c(1, 2, 3),
         kernel = c("discrete", "discrete", "gaussian", "discrete", "discrete", "gram")),
    list(sizes = c(1, 1, 1, 3),
         kernel = c("laplace", "discrete", "laplace", "discrete", "discrete", "gram")))
  # Replicates enough for several threads to share them; the first three
  # are checked against their definition.
  m <- 6000
  perms <- random_perms(n, m, 4)
  for (case in cases) {
    given <- list(case$kernel, list(gram))
    label <- paste(case$kernel, collapse = " ")
    got <- engine_w(x, case$sizes, given, moments = TRUE)
    want <- engine_reference(x, case$sizes, case$kernel, list(gram))
    expect_equal(got$W, want$W, tolerance = 1e-10, label = label)
    expect_equal(unname(got$moments), want$moments, tolerance = 1e-12, label = label)
    V <- length(case$sizes)
    replicates <- engine_replicates(x, case$sizes, given, perms[, seq_len(m * (V - 1))])
    expect_equal(replicates[1:3], vapply(1:3, function(b) {
      engine_reference(permuted_rows(x, case$sizes, perms, b), case$sizes, case$kernel,
                       list(gram))$W
    }, numeric(1)), tolerance = 1e-10, label = label)
    threaded <- engine_replicates(x, case$sizes, given, perms[, seq_len(m * (V - 1))],
                                  threads = 3L)
    expect_identical(threaded, replicates, label = label)
  }
})

test_that("one column per variable gives the W of the routines", {
  set.seed(3)
  x <- matrix(rnorm(40 * 4), 40)
  expect_equal(engine_w(x, kernel = "gaussian")$W, w_gauss(x), tolerance = 1e-12)
  expect_equal(engine_w(x, kernel = "laplace")$W, w_lap(x), tolerance = 1e-12)
})

test_that("W stays finite with 200 variables", {
  set.seed(5)
  x <- matrix(rnorm(30 * 200), 30)
  for (kernel in c("gaussian", "laplace")) {
    w <- engine_w(x, kernel = kernel)$W
    expect_true(is.finite(w))
    expect_equal(w, engine_reference(x, rep(1, 200), kernel)$W, tolerance = 1e-10)
  }
})

test_that("a replicate is the W of the explicitly permuted data", {
  set.seed(7)
  for (sizes in list(c(1, 1, 1), c(2, 1), c(1, 3, 2))) {
    x <- matrix(rnorm(25 * sum(sizes)), 25)
    perms <- random_perms(25, 4, length(sizes))
    for (kernel in c("gaussian", "laplace")) {
      got <- engine_replicates(x, sizes, kernel, perms)
      want <- vapply(1:4, function(b)
        engine_w(permuted_rows(x, sizes, perms, b), sizes, kernel)$W, numeric(1))
      expect_equal(got, want, tolerance = 1e-12)
    }
  }
})

test_that("identity permutations give the engine's W to rounding", {
  set.seed(8)
  # 300 rows: the pairs are split into stripes, as for a large sample
  for (n in c(20, 300)) {
    x <- matrix(rnorm(n * 4), n)
    sizes <- c(1, 2, 1)
    perms <- matrix(seq_len(n), n, 2 * 2)
    for (kernel in c("gaussian", "laplace")) {
      replicates <- engine_replicates(x, sizes, kernel, perms, threads = 2L)
      expect_identical(replicates[2], replicates[1])
      expect_equal(replicates, rep(engine_w(x, sizes, kernel)$W, 2),
                   tolerance = 1e-12)
    }
  }
})

test_that("results are identical for 1, 2, 3, 7 and 64 threads", {
  set.seed(9)
  # 1800 rows make 6 blocks of rows, 21 tiles of pairs.
  x <- matrix(rnorm(1800 * 3), 1800)
  sizes <- c(1, 2)
  perms <- random_perms(1800, 7, 2)
  for (kernel in c("gaussian", "laplace")) {
    runs <- lapply(c(1, 2, 3, 7, 64), function(t) list(
      w = engine_w(x, sizes, kernel, moments = TRUE, threads = t),
      replicates = engine_replicates(x, sizes, kernel, perms, threads = t)))
    for (run in runs[-1]) expect_identical(run, runs[[1]])
  }
})

test_that("bad arguments are refused with a clear error", {
  x <- matrix(as.double(1:12), 4)
  sizes <- c(1L, 2L)
  perms <- matrix(c(1:4, 4:1), 4)
  bad_perm <- function(at, value) { perms[at] <- value; perms }
  refusals <- list(
    list(quote(engine_replicates(x, sizes, "gaussian", bad_perm(2, 0L))), "outside 1 .. 4"),
    list(quote(engine_replicates(x, sizes, "gaussian", bad_perm(5, 5L))), "outside 1 .. 4"),
    list(quote(engine_replicates(x, sizes, "gaussian", bad_perm(3, NA_integer_))), "outside 1 .. 4"),
    list(quote(engine_replicates(x, sizes, "gaussian", bad_perm(1, 2L))), "not a permutation"),
    list(quote(engine_replicates(x, sizes, "gaussian", perms[-1, ])), "as many rows"),
    list(quote(engine_replicates(x, sizes, "gaussian", perms + 0)), "integer matrix"),
    list(quote(engine_replicates(x, 3L, "gaussian", perms)), "at least two variables"),
    list(quote(engine_replicates(x, c(1L, 1L, 1L), "gaussian", perms[, 1, drop = FALSE])),
         "every variable but the first"),
    list(quote(engine_w(x, c(1L, 1L))), "add up to the number of columns"),
    list(quote(engine_w(x, c(2L, 2L))), "add up to the number of columns"),
    list(quote(engine_w(x, c(0L, 3L))), "at least 1"),
    list(quote(engine_w(x, c(NA, 3L))), "at least 1"),
    list(quote(.Call(w_engine_cpp, x, c(1, 2), "gaussian", FALSE, FALSE, 1L, NULL)), "integer vector"),
    list(quote(engine_w(x, sizes, base = NA)), "base must be TRUE or FALSE"),
    list(quote(engine_replicates(x, c(1L, 2L), "gaussian", perms[, 1, drop = FALSE],
                                 base = engine_w(x[-1, ], c(1L, 2L), base = TRUE)$base)),
         "base must be the base"),
    list(quote(engine_replicates(x, c(1L, 2L), "gaussian", perms[, 1, drop = FALSE],
                                 base = list(1, 2))), "base must be the base"),
    list(quote(engine_w(x, sizes, "gauss")), "kernel must name"),
    list(quote(engine_w(x, sizes, c("gaussian", "laplace", "gaussian"))), "two kernels"),
    list(quote(engine_w(x, sizes, c("gaussian", "gram", "gaussian"))), "a Gram matrix for every"),
    list(quote(engine_w(x, sizes, list(c("gaussian", "gram", "gram"), list(diag(4))))),
         "a Gram matrix for every"),
    list(quote(engine_w(x, sizes, list("gaussian", list(diag(4))))), "exactly one Gram matrix"),
    list(quote(engine_w(x, sizes, list(c("gaussian", "gram", "gaussian"), list(diag(3))))),
         "n x n double matrix"),
    list(quote(engine_w(x, sizes, list(c("gaussian", "gram", "gaussian"), list(diag(4))))),
         "row numbers"),
    list(quote(engine_w(x, sizes, threads = 0L)), "threads"),
    list(quote(engine_w(x, sizes, threads = 1.5)), "threads"),
    list(quote(engine_w(x, sizes, moments = NA)), "TRUE or FALSE"),
    list(quote(engine_w(replace(x, 3, NA), sizes)), "finite"),
    list(quote(engine_w(replace(x, 3, Inf), sizes)), "finite"),
    list(quote(engine_w(x[1, , drop = FALSE], sizes)), "at least 2 rows"),
    list(quote(engine_w(array(x, c(4, 3, 1)), sizes)), "double matrix"),
    list(quote(engine_w(with_edited_dim(x, int_dim_bytes(c(5L, 3L))), sizes)), "do not match")
  )
  for (r in refusals) expect_error(eval(r[[1]]), r[[2]], fixed = TRUE, label = deparse(r[[1]]))
})

test_that("a threaded permutation run gives way to an interrupt, joins its threads, and the session goes on", {
  skip_on_os("windows")  # SIGINT is delivered differently there
  # Permutations given, and drawn by the calling thread as the threads go.
  runs <- c(given = ".Call(Bexil:::w_replicates_cpp, x, c(1L, 1L), \"gaussian\", base, perms, 2L)",
            drawn = "w_test(x, B = 400, threads = 2, standardize = FALSE)")
  for (run in names(runs)) {
    child <- interrupt_child_r(sub("RUN", runs[[run]], fixed = TRUE, '
      library(Bexil)
      threads <- function() as.integer(gsub("[^0-9]", "", grep("^Threads:", readLines("/proc/self/status"), value = TRUE)))
      set.seed(1)
      n <- 6000
      x <- matrix(rnorm(n * 2), n)
      perms <- matrix(replicate(400, sample.int(n)), n)  # half a minute of replicates
      base <- .Call(Bexil:::w_engine_cpp, x, c(1L, 1L), "gaussian", FALSE, TRUE, 2L, NULL)$base
      before <- threads()
      writeLines(as.character(Sys.getpid()), "PID_FILE")
      outcome <- tryCatch(RUN, interrupt = function(e) "interrupted")
      stopped <- Sys.time()
      after <- .Call(Bexil:::w_engine_cpp, rbind(c(0, 0), c(1, 1)), c(1L, 1L), "laplace", FALSE, FALSE, 2L, NULL)$W
      writeLines(c(if (is.character(outcome)) outcome else "finished",
                   format(as.numeric(stopped), digits = 15), format(after),
                   as.character(threads() - before)), "OUT_FILE")
    '), after = 2)  # past the pass over the unpermuted data, among the replicates
    expect_true(child$started, info = run)
    expect_true(child$finished, info = run)
    expect_identical(child$out[1], "interrupted", info = run)
    expect_lt(as.numeric(child$out[2]) - child$signalled, 2)
    expect_identical(child$out[3], "0.125", info = run)
    expect_identical(child$out[4], "0", info = run)
  }
})
