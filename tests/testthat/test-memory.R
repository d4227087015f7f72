# Memory that cannot be had ends the call in an ordinary R error, wherever
# it runs out: the data matrix, R's coercion of the values, or the work
# memory of the statistic. Each check runs in a child R process: they need
# gigabytes, or a limit on the process's address space.

test_that("a raw matrix whose double copy exceeds the machine's memory gives std::bad_alloc", {
  skip_unless_memory_can_be_measured()
  # 65535 x 65536 is the largest matrix Armadillo's 32-bit indices reach:
  # 4 GB as raw, 34 GB as double.
  skip_if_not(allocation_must_fail(65535 * 65536 * 8), "this machine could hold the 34 GB copy")
  skip_if(isTRUE(meminfo_bytes("MemAvailable") < 6 * 2^30), "less than 6 GB of memory available")
  reported <- run_in_child_r(c(
    "x <- raw(65535 * 65536)",
    "dim(x) <- c(65535L, 65536L)",
    "before <- status_kb('VmRSS')",
    "gaussian <- tryCatch(.Call(Bexil:::TmW_Gauss_cpp, x), error = conditionMessage)",
    "laplace <- tryCatch(.Call(Bexil:::TmW_Lap_cpp, x), error = conditionMessage)",
    "after <- status_kb('VmRSS')",
    "rm(x); invisible(gc())",
    "report(gaussian = gaussian, laplace = laplace, growth_kb = after - before,",
    "       released_kb = after - status_kb('VmRSS'),",
    "       w_after = .Call(Bexil:::TmW_Gauss_cpp, matrix(c(1, 4, 2, 8, 5, 7), 3))$W)"))
  expect_identical(reported[["gaussian"]], "std::bad_alloc")
  expect_identical(reported[["laplace"]], "std::bad_alloc")
  expect_lt(as.numeric(reported[["growth_kb"]]), 64 * 1024)
  expect_gt(as.numeric(reported[["released_kb"]]), 3.5 * 2^20)
  expect_true(is.finite(as.numeric(reported[["w_after"]])))
})

test_that("memory running out at each allocation gives an R error and is all given back", {
  skip_unless_memory_can_be_measured()
  skip_if(Sys.which("prlimit") == "", "prlimit (util-linux) is not installed")
  # A 2 x 2^24 matrix: its data matrix D takes 256 MB. With the address
  # space capped a little above what the process uses once its argument
  # exists, a raw argument runs out at the data matrix (cap + D/2) or at
  # R's coercion of the values (cap + 1.5 D), and a double one, which needs
  # no coercion, at the statistic's work memory (cap + D + D/32). The
  # statistic is assumed to need work memory of the order of D/32 or more.
  scenarios <- list(
    "the data matrix" = list(argument = "raw", headroom = 0.5, message = "^std::bad_alloc$"),
    "R's coercion" = list(argument = "raw", headroom = 1.5, message = "^cannot allocate vector of size 256"),
    "the work memory" = list(argument = "double", headroom = 1 + 1 / 32, message = "^std::bad_alloc$"))
  for (where in names(scenarios)) {
    scenario <- scenarios[[where]]
    reported <- run_in_child_r(c(
      "n <- 2L; p <- 2L^24L; D <- 8 * n * p",
      sprintf("x <- %s(n * p)", scenario$argument),
      "dim(x) <- c(n, p)",
      "invisible(gc()); before <- status_kb('VmSize') * 1024",
      sprintf("cap <- before + %.6f * D", scenario$headroom),
      "system2('prlimit', c('--pid', Sys.getpid(), sprintf('--as=%.0f:', cap)))",
      "gaussian <- tryCatch(.Call(Bexil:::TmW_Gauss_cpp, x), error = conditionMessage)",
      "laplace <- tryCatch(.Call(Bexil:::TmW_Lap_cpp, x), error = conditionMessage)",
      "invisible(gc())",
      "report(gaussian = gaussian, laplace = laplace,",
      "       growth_mb = (status_kb('VmSize') * 1024 - before) / 2^20,",
      "       w_after = .Call(Bexil:::TmW_Lap_cpp, matrix(c(1, 4, 2, 8, 5, 7), 3))$W)"))
    expect_match(reported[["gaussian"]], scenario$message, info = where)
    expect_match(reported[["laplace"]], scenario$message, info = where)
    expect_lt(as.numeric(reported[["growth_mb"]]), 32, label = paste("address space kept after running out at", where))
    expect_true(is.finite(as.numeric(reported[["w_after"]])), info = where)
  }
})
