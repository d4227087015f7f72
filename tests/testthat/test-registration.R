test_that("exactly the statistic's two routines and the vector exp's three are registered for .Call", {
  registered <- getDLLRegisteredRoutines("Bexil")
  calls <- registered$.Call
  arguments <- c(TmW_Gauss_cpp = 1L, TmW_Lap_cpp = 1L, exp_array_cpp = 1L,
                 exp_array_path_cpp = 0L, exp_gate_check_cpp = 2L)
  expect_setequal(names(calls), names(arguments))
  expect_equal(vapply(calls, function(r) r$numParameters, integer(1))[names(arguments)], arguments)
  expect_length(registered$.C, 0)
  expect_length(registered$.Fortran, 0)
  expect_length(registered$.External, 0)
})

test_that("R refuses calls with the wrong number of arguments", {
  x <- diag(2)
  for (name in c("TmW_Gauss_cpp", "TmW_Lap_cpp")) {
    expect_error(.Call(name, PACKAGE = "Bexil"), "Incorrect number of arguments \\(0\\)")
    expect_error(.Call(name, x, x, PACKAGE = "Bexil"), "Incorrect number of arguments \\(2\\)")
  }
})

test_that("names outside the table do not resolve, even exported ones", {
  expect_error(.Call("R_init_Bexil", NULL, PACKAGE = "Bexil"), "not available")
  expect_error(.Call("TmW_compute", diag(2), PACKAGE = "Bexil"), "not available")
})

test_that("a routine's name and its registered symbol reach the same routine", {
  x <- matrix(c(0.3, -1, 2, 0.5, 0.25, 4), 3)
  expect_identical(.Call("TmW_Gauss_cpp", x, PACKAGE = "Bexil"), .Call(TmW_Gauss_cpp, x))
  expect_identical(.Call("TmW_Lap_cpp", x, PACKAGE = "Bexil"), .Call(TmW_Lap_cpp, x))
  expect_false(identical(.Call(TmW_Gauss_cpp, x), .Call(TmW_Lap_cpp, x)))
})
