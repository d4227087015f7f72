# exp_array's vector paths evaluate the C library's exp() algorithm four or
# eight lanes at a time; each must give its doubles, bit for bit, for every
# argument. The baseline path is the C library's exp() itself, one call at a
# time, so it is the reference for NaN arguments too, whose payload R's exp()
# would not pass through the C library.

test_that("every path gives the C library's exp() bit for bit over (-746, 0], rare arguments included", {
  paths <- exp_paths()
  count <- as.numeric(Sys.getenv("BEXIL_EXP_TEST_ARGUMENTS", "1e8"))
  chunk <- min(count, 2^20)
  step <- log(2) / 128
  # k ln2/128 for every k down to -746, at the middle of each table entry's
  # range and half a step to either side, where the rounding of k turns.
  k <- 0:ceiling(746 / step)
  entries <- -c(outer(k, c(-0.5, -0.4999999, -0.25, 0, 0.25, 0.4999999, 0.5), `+`)) * step
  boundaries <- unlist(lapply(c(2^-54, 512, 708, 745, 1024), function(b) c(neighbours(b), neighbours(-b))))
  specials <- c(0, -0, -Inf, Inf, NA, NaN, -5e-324, 5e-324, -2^-1022,
                double_from_bits(c("7ff80000deadbeef", "fff8000000000123", "7ff0000000000001")))
  set.seed(20240909)
  done <- 0
  while (done < count) {
    x <- runif(chunk, -746, 0)
    if (done == 0) x <- c(entries, boundaries, specials, x)
    done <- done + length(x)
    scalar <- withr::with_envvar(c(BEXIL_VECTOR_PATH = "baseline"), exp_vector(x))
    ordinary <- if (done == length(x)) !is.na(x) else TRUE
    same_as_r <- identical(scalar[ordinary], exp(x[ordinary]), num.eq = FALSE)
    same_as_scalar <- vapply(setdiff(paths, "baseline"), function(path) {
      cap <- if (path == "avx2") "avx2" else NA
      identical(withr::with_envvar(c(BEXIL_VECTOR_PATH = cap), exp_vector(x)), scalar,
                num.eq = FALSE, single.NA = FALSE)
    }, logical(1))
    # One expectation per chunk and path would be thousands of lines of output.
    if (!same_as_r || !all(same_as_scalar)) break
  }
  expect_true(same_as_r, label = "the baseline path against R's exp()")
  for (path in names(same_as_scalar)) {
    expect_true(same_as_scalar[[path]], label = sprintf("%s against the baseline path, chunk ending at %.4g", path, done))
  }
})

test_that("the vector paths agree in place, and on lengths that leave partial blocks", {
  set.seed(7)
  for (n in c(0, 1, 3, 4, 5, 7, 8, 9, 15, 17)) {
    x <- c(-runif(n, 0, 800))
    x[seq_len(n) %% 3 == 0] <- c(-0, NaN, -600, 2^-60)[seq_len(sum(seq_len(n) %% 3 == 0)) %% 4 + 1]
    scalar <- withr::with_envvar(c(BEXIL_VECTOR_PATH = "baseline"), exp_vector(x))
    for (path in exp_paths()) {
      cap <- if (path == "avx512") NA else path
      expect_same_bits(withr::with_envvar(c(BEXIL_VECTOR_PATH = cap), exp_vector(x)), scalar,
                       sprintf("%s, n = %d", path, n))
    }
  }
})

test_that("BEXIL_VECTOR_PATH caps the path, and the processor's widest is the default", {
  expect_identical(exp_path_under("baseline"), "baseline")
  expect_true(exp_path_under("avx2") %in% c("baseline", "avx2"))
  expect_identical(exp_path_under(NA), exp_paths()[length(exp_paths())])
})

# A refusal switches a path off for the rest of the process, so the gate is
# tried in a child process.
test_that("the self-test refuses a reference that differs in any class of arguments, and exp() calls take over", {
  paths <- exp_paths()
  skip_if(identical(paths, "baseline"), "no vector path on this machine")
  step <- log(2) / 128
  wrong <- data.frame(
    class = c("one table entry's neighbourhood", "ordinary arguments", "|x| near 2^-54", "zero",
              "the low end of the fast range", "subnormal results", "x <= -1024", "-Inf",
              "NaN payloads", "positive arguments"),
    from = c(-77.5 * step, -3, -2^-54 * (1 + 2^-50), 0, -512, -745, -2000, -Inf, NaN, 1),
    to = c(-76.5 * step, -2, -2^-54, 0, -511.9999, -708.4, -1024, -Inf, NaN, 2))
  set.seed(3)
  x <- cbind(rnorm(40), rnorm(40, sd = 30), rnorm(40, sd = 1e-9))
  expected <- sprintf("%a", reference_w(x, "gaussian"))
  calls <- c(
    sprintf("x <- matrix(c(%s), %d)", paste(sprintf("%a", x), collapse = ", "), nrow(x)),
    "agreed <- .Call(Bexil:::exp_gate_check_cpp, 0, -1)",
    "report(control = paste(names(agreed)[agreed], collapse = ' '))",
    sprintf("agreed <- .Call(Bexil:::exp_gate_check_cpp, %s, %s); report(case_%s = any(agreed))",
            sprintf("%a", wrong$from), sprintf("%a", wrong$to), letters[seq_len(nrow(wrong))]),
    "report(path = .Call(Bexil:::exp_array_path_cpp), w = sprintf('%a', .Call(Bexil:::TmW_Gauss_cpp, x)$W))")
  out <- run_in_child_r(calls)
  # The child runs outside any valgrind of this process, so it may see more
  # paths than this process does, never fewer.
  expect_true(all(setdiff(paths, "baseline") %in% strsplit(out[["control"]], " ")[[1]]))
  for (case in seq_len(nrow(wrong))) {
    expect_identical(out[[paste0("case_", letters[case])]], "FALSE", label = wrong$class[case])
  }
  expect_identical(out[["path"]], "baseline")
  expect_identical(out[["w"]], expected)
})
