# The package has two shared libraries: Bexil registers the two exact
# routines and nothing else, BexilEngine every other routine that the R code
# calls. Dynamic lookup is off in both, so a name resolves only in its own
# library's table.
tables <- list(
  Bexil = c(TmW_Gauss_cpp = 1L, TmW_Lap_cpp = 1L),
  BexilEngine = c(median_sq_distance_cpp = 2L, permutations_cpp = 2L,
                  w_engine_cpp = 7L, w_blocks_cpp = 1L, w_tile_sums_cpp = 7L,
                  w_add_sums_cpp = 2L,
                  w_join_sums_cpp = 6L, w_replicates_cpp = 6L,
                  w_drawn_replicates_cpp = 7L, w_multiscale_replicates_cpp = 6L,
                  w_map_cpp = 7L, w_map_tile_sums_cpp = 7L, w_map_join_cpp = 6L,
                  w_map_replicates_cpp = 8L, exp_array_cpp = 1L,
                  exp_array_path_cpp = 0L, exp_gate_check_cpp = 2L,
                  numeric_columns_cpp = 4L, null_moments_cpp = 4L,
                  kernel_spectra_cpp = 5L, map_third_moment_cpp = 7L))

test_that("each library registers exactly its own .Call routines, with their numbers of arguments", {
  for (library in names(tables)) {
    arities <- tables[[library]]
    registered <- getDLLRegisteredRoutines(library)
    calls <- registered$.Call
    expect_setequal(names(calls), names(arities))
    expect_equal(vapply(calls, function(r) r$numParameters, integer(1))[names(arities)],
                 arities, info = library)
    expect_length(registered$.C, 0)
    expect_length(registered$.Fortran, 0)
    expect_length(registered$.External, 0)
  }
})

test_that("R refuses calls with the wrong number of arguments", {
  x <- diag(2)
  for (library in names(tables)) {
    arities <- tables[[library]]
    for (name in names(arities)) {
      if (arities[[name]] > 0) {
        expect_error(.Call(name, PACKAGE = library), "Incorrect number of arguments \\(0\\)")
      }
      too_many <- rep(list(x), arities[[name]] + 1)
      expect_error(do.call(.Call, c(list(name), too_many, PACKAGE = library)),
                   sprintf("Incorrect number of arguments \\(%d\\)", arities[[name]] + 1))
    }
  }
})

test_that("names outside a library's table do not resolve in it, even exported ones", {
  not_in <- list(
    Bexil = c("R_init_Bexil", "TmW_compute", "engine_w", "exp_array",
              names(tables$BexilEngine)),
    BexilEngine = c("R_init_BexilEngine", "engine_w", "exp_array",
                    names(tables$Bexil)))
  for (library in names(not_in)) {
    for (name in not_in[[library]]) {
      expect_error(.Call(name, diag(2), PACKAGE = library), "not available",
                   info = paste(library, name))
    }
  }
})

test_that("a routine's name and its registered symbol reach the same routine", {
  x <- matrix(c(0.3, -1, 2, 0.5, 0.25, 4), 3)
  expect_identical(.Call("TmW_Gauss_cpp", x, PACKAGE = "Bexil"), .Call(TmW_Gauss_cpp, x))
  expect_identical(.Call("TmW_Lap_cpp", x, PACKAGE = "Bexil"), .Call(TmW_Lap_cpp, x))
  expect_false(identical(.Call(TmW_Gauss_cpp, x), .Call(TmW_Lap_cpp, x)))
  expect_identical(.Call("median_sq_distance_cpp", x, TRUE, PACKAGE = "BexilEngine"),
                   .Call(median_sq_distance_cpp, x, TRUE))
})
