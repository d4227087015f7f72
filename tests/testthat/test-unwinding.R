# R raises its errors by a long jump that C++ destructors never see. Inside
# the routines that can happen while R coerces the data (a warning turned
# into an error, a calling handler that stops, an allocation that fails),
# when the data matrix and the unwinding token are held; an interrupt can
# arrive while W is being computed.
entry_routines <- list(gaussian = Bexil:::TmW_Gauss_cpp, laplace = Bexil:::TmW_Lap_cpp)

complex_matrix <- function(n, p) {
  matrix(complex(real = seq_len(n * p) / 7, imaginary = 1), n, p)
}

test_that("an R error inside the conversion ends the call with that error and the session goes on", {
  # 24 elements: Armadillo keeps matrices of up to 16 inside the object and
  # takes larger ones from the heap, where valgrind's leak check sees them.
  ways <- list(
    "warn = 2" = list(
      call = function(routine, x) withr::with_options(list(warn = 2), .Call(routine, x)),
      message = "imaginary parts discarded in coercion"),
    "a calling handler that stops" = list(
      call = function(routine, x) withCallingHandlers(.Call(routine, x),
        warning = function(w) stop("refused by the caller: ", conditionMessage(w))),
      message = "^refused by the caller: imaginary parts discarded"))
  plain <- matrix(Re(complex_matrix(6, 4)), 6, 4)
  for (way in names(ways)) {
    for (kernel in names(entry_routines)) {
      routine <- entry_routines[[kernel]]
      expect_error(ways[[way]]$call(routine, complex_matrix(6, 4)), ways[[way]]$message,
                   info = paste(way, kernel))
      expect_identical(.Call(routine, plain), .Call(routine, plain + 0), info = paste(way, kernel))
    }
  }
})

test_that("R errors inside the conversion leave no preserved object behind", {
  # Rcpp keeps the unwinding token preserved from the long jump until the
  # jump is resumed; a token left preserved holds two cons cells for good.
  x <- complex_matrix(4, 2)
  fail <- function() tryCatch(withr::with_options(list(warn = 2), .Call(Bexil:::TmW_Gauss_cpp, x)),
                              error = function(e) NULL)
  for (i in 1:50) fail()
  cells_before <- gc()["Ncells", "used"]
  for (i in 1:2000) fail()
  cells_after <- gc()["Ncells", "used"]
  expect_lt(cells_after - cells_before, 1000)
})

test_that("the data matrix is released when R's coercion fails", {
  skip_unless_memory_can_be_measured()
  # 40 failures on a 1000 x 1000 matrix would hold 320 MB of data matrices
  # if the long jump skipped their release.
  reported <- run_in_child_r(c(
    "x <- matrix(complex(real = seq_len(1e6), imaginary = 1), 1000)",
    "fail <- function(routine) tryCatch(.Call(routine, x), error = conditionMessage)",
    "options(warn = 2)",
    "for (i in 1:5) fail(Bexil:::TmW_Gauss_cpp)",
    "invisible(gc()); before <- status_kb('VmRSS')",
    "for (i in 1:20) { message <- fail(Bexil:::TmW_Gauss_cpp); message <- fail(Bexil:::TmW_Lap_cpp) }",
    "invisible(gc()); after <- status_kb('VmRSS')",
    "options(warn = 0)",
    "report(message = message, growth_kb = after - before,",
    "       w_after = .Call(Bexil:::TmW_Lap_cpp, matrix(c(1, 4, 2, 8, 5, 7), 3))$W)"))
  expect_match(reported[["message"]], "imaginary parts discarded in coercion")
  expect_lt(as.numeric(reported[["growth_kb"]]), 64 * 1024)
  expect_true(is.finite(as.numeric(reported[["w_after"]])))
})

# R prints a newline on the message stream as it takes an interrupt; kept
# out of the test report, whose lines it would break.
quiet_interrupt <- function(expr) {
  utils::capture.output(value <- expr, type = "message")
  value
}

test_that("an interrupt during the computation never ends in a W", {
  # The interrupt is made pending just before the call, as a Ctrl-C would;
  # the routine's first poll finds it. A handler that resumes it used to get
  # W = 0 back. R checks for pending interrupts every thousand evaluations
  # or so, so the interrupt may instead be taken before the call starts, and
  # the routine then computes the true W undisturbed. The statistic is
  # assumed to poll within its first 200 rows.
  x <- matrix(sin(seq_len(600)), 200, 3)
  for (kernel in names(entry_routines)) {
    routine <- entry_routines[[kernel]]
    true_w <- .Call(routine, x)$W
    interrupted_inside <- 0
    for (attempt in 1:5) {
      outcome <- quiet_interrupt(withCallingHandlers(
        tryCatch(.Call(routine, {tools::pskill(Sys.getpid(), tools::SIGINT); x})$W,
                 error = conditionMessage),
        interrupt = function(condition) invokeRestart("resume")))
      if (identical(outcome, "computation interrupted")) {
        interrupted_inside <- interrupted_inside + 1
      } else {
        expect_identical(outcome, true_w, info = kernel)
      }
    }
    expect_gt(interrupted_inside, 0)

    not_resumed <- quiet_interrupt(
      tryCatch(.Call(routine, {tools::pskill(Sys.getpid(), tools::SIGINT); x}),
               interrupt = function(condition) "interrupt"))
    expect_identical(not_resumed, "interrupt", info = kernel)
    expect_identical(.Call(routine, x)$W, true_w, info = kernel)
  }
})
