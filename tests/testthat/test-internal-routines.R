# The routines behind w_stat() and w_test() take any object R code hands
# them: every argument position, given something unusable while the others
# are fine, gets an R error, never a crash or a result.
test_that("the internal routines refuse unusable arguments in every position", {
  x <- matrix(c(0.1, 1.3, -0.4, 2, 0.7, 0.2, -1, 0.5, 1.1, 0.9), 5)
  base <- .Call(w_engine_cpp, x, c(1L, 1L), "gaussian", FALSE, TRUE, 1L, NULL)$base
  valid <- list(
    median_sq_distance_cpp = list(x, TRUE),
    permutations_cpp = list(5L, 2L),
    w_engine_cpp = list(x, c(1L, 1L), "gaussian", FALSE, TRUE, 1L, c(2, 0, 0, 0)),
    w_replicates_cpp = list(x, c(1L, 1L), "laplace", base, matrix(5:1, 5, 2), 2L),
    w_drawn_replicates_cpp = list(x, c(1L, 1L), "gaussian", base, 3L, 2L, c(2, 0, 3, 0)),
    w_multiscale_replicates_cpp = list(x, c(1L, 1L), "exponential", list(base, base), 3L, 2L),
    w_family_replicates_cpp = list(list(list(matrix(x[, 1]), FALSE, c(0L, 2L))),
                                   list(list(matrix(x[, 2]), TRUE, 0L)),
                                   matrix(c(2L, 1L), 2), list(base), 3L, 2L),
    exp_array_cpp = list(c(-1, 0, -745.5)),
    numeric_columns_cpp = list(x, c(1L, 1L), TRUE, c(0.5, 2)),
    null_moments_cpp = list(matrix(c(0.5, 0.4, 0.3, 0.6, 0.5, 0.4), 3), 10, 1L, 0L),
    kernel_spectra_cpp = list(x, c(1L, 1L), "gaussian", diag(2) == 1,
                              matrix(c(0.5, 0.4, 0.3, 0.6, 0.5, 0.4), 3), 2L),
    map_third_moment_cpp = list(x, c(1L, 1L), "gaussian", diag(2) == 1,
                                matrix(2, 5, 2), c(TRUE, FALSE), 0, 0L, 1L),
    variable_cube_sums_cpp = list(x, c(1L, 1L), "gaussian", matrix(0.5, 5, 2), 1L),
    pair_tails_cpp = list(c(0.5, 0.6), c(0.4, 0.5), c(0.1, 0.1),
                          matrix(c(0.1, 0.01, 0.02, 0.001, 0), 5), list(c(0.05, 0.01)),
                          matrix(1L, 2, 2))
  )
  junk <- list(NULL, "gaussian", list(1), NA, NA_integer_, -1L, 0L, 1e10,
               matrix("a", 5, 2), new.env(), c(TRUE, FALSE),
               matrix(1:10, 5), x[0, ], c(x))
  # Values among the junk that fit where they go: no replicates, the other
  # kernel (the base depends on the kernel's values, not on its kind), and
  # any double vector for exp().
  fits <- list(permutations_cpp = list(`2` = list(0L)),
               w_replicates_cpp = list(`3` = list("gaussian")),
               w_engine_cpp = list(`7` = list(NULL)),
               w_drawn_replicates_cpp = list(`5` = list(0L), `3` = list("laplace"),
                                             `7` = list(NULL)),
               w_multiscale_replicates_cpp = list(`5` = list(0L), `3` = list("gaussian")),
               w_family_replicates_cpp = list(`5` = list(0L)),
               exp_array_cpp = list(`1` = list(1e10, x[0, ], c(x))),
               numeric_columns_cpp = list(`4` = list(NULL)),
               null_moments_cpp = list(`2` = list(1e10)),
               map_third_moment_cpp = list(`5` = list(c(x)), `7` = list(1e10), `8` = list(0L)),
               variable_cube_sums_cpp = list(`4` = list(c(x))),
               pair_tails_cpp = list(`5` = list(list(1))))
  for (routine in names(valid)) {
    arguments <- valid[[routine]]
    expect_no_error(do.call(.Call, c(list(routine), arguments, PACKAGE = "BexilEngine")))
    for (at in seq_along(arguments)) {
      for (k in seq_along(junk)) {
        if (identical(junk[[k]], arguments[[at]])) next
        tried <- arguments
        tried[at] <- list(junk[[k]])
        outcome <- tryCatch(do.call(.Call, c(list(routine), tried, PACKAGE = "BexilEngine")),
                            error = function(e) e)
        fitting <- fits[[routine]][[as.character(at)]]
        if (any(vapply(fitting, identical, logical(1), junk[[k]]))) {
          expect_false(inherits(outcome, "error"), info = paste(routine, at, k))
        } else {
          expect_s3_class(outcome, "error")
        }
      }
    }
  }
})
