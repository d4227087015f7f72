test_that("workers give the replicates and p-value of this session", {
  set.seed(1)
  x <- dependent_data(30)
  set.seed(2)
  here <- w_test(x, B = 59)
  set.seed(2)
  on_two <- w_test(x, B = 59, cl = 2)
  expect_identical(on_two, here)

  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterCall(cl, base::.libPaths, .libPaths())
  set.seed(2)
  on_cluster <- w_test(x, B = 59, cl = cl)
  expect_identical(on_cluster, here)

  # The cluster stays usable and keeps nothing of the test.
  set.seed(2)
  laplace_here <- w_test(x, "laplace", B = 7)
  set.seed(2)
  expect_identical(w_test(x, "laplace", B = 7, cl = cl), laplace_here)
  left <- parallel::clusterEvalQ(cl, ls(Bexil:::worker_state))
  expect_identical(left, list(character(0), character(0)))
})

test_that("a cluster whose workers lack Bexil is refused", {
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  # Leave the worker only R's base library, where Bexil never is.
  parallel::clusterEvalQ(cl, {
    if (bindingIsLocked(".Library.site", baseenv())) {
      unlockBinding(".Library.site", baseenv())
    }
    assign(".Library.site", character(0), envir = baseenv())
    .libPaths(character(0))
  })
  expect_error(w_test(matrix(rnorm(20), 10), B = 9, cl = cl),
               "every worker needs Bexil .*; of 1 workers, 1 lack Bexil\\.",
               class = "bexil_error")
})
