arities <- c(TmW_Gauss_cpp = 1L, TmW_Lap_cpp = 1L, median_sq_distance_cpp = 2L,
             permutations_cpp = 2L, w_engine_cpp = 6L, w_replicates_cpp = 6L,
             w_drawn_replicates_cpp = 6L, exp_array_cpp = 1L,
             exp_array_path_cpp = 0L, exp_gate_check_cpp = 2L)

test_that("exactly the package's routines are registered for .Call, each with its number of arguments", {
  registered <- getDLLRegisteredRoutines("Bexil")
  calls <- registered$.Call
  expect_setequal(names(calls), names(arities))
  expect_equal(vapply(calls, function(r) r$numParameters, integer(1))[names(arities)],
               arities)
  expect_length(registered$.C, 0)
  expect_length(registered$.Fortran, 0)
  expect_length(registered$.External, 0)
})

test_that("R refuses calls with the wrong number of arguments", {
  x <- diag(2)
  for (name in names(arities)) {
    if (arities[[name]] > 0) {
      expect_error(.Call(name, PACKAGE = "Bexil"), "Incorrect number of arguments \\(0\\)")
    }
    too_many <- rep(list(x), arities[[name]] + 1)
    expect_error(do.call(.Call, c(list(name), too_many, PACKAGE = "Bexil")),
                 sprintf("Incorrect number of arguments \\(%d\\)", arities[[name]] + 1))
  }
})

test_that("names outside the table do not resolve, even exported ones", {
  expect_error(.Call("R_init_Bexil", NULL, PACKAGE = "Bexil"), "not available")
  expect_error(.Call("TmW_compute", diag(2), PACKAGE = "Bexil"), "not available")
  expect_error(.Call("engine_w", diag(2), PACKAGE = "Bexil"), "not available")
})

test_that("a routine's name and its registered symbol reach the same routine", {
  x <- matrix(c(0.3, -1, 2, 0.5, 0.25, 4), 3)
  expect_identical(.Call("TmW_Gauss_cpp", x, PACKAGE = "Bexil"), .Call(TmW_Gauss_cpp, x))
  expect_identical(.Call("TmW_Lap_cpp", x, PACKAGE = "Bexil"), .Call(TmW_Lap_cpp, x))
  expect_false(identical(.Call(TmW_Gauss_cpp, x), .Call(TmW_Lap_cpp, x)))
  expect_identical(.Call("median_sq_distance_cpp", x, TRUE, PACKAGE = "Bexil"),
                   .Call(median_sq_distance_cpp, x, TRUE))
})
