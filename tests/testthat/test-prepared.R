prepared_of <- function(x, bandwidth = "median") {
  variables <- Bexil:::as_variables(x, NULL, list(x = "x"), na.fail, NULL)
  Bexil:::prepare_variables(variables, "gaussian", bandwidth, TRUE, NULL)
}

test_that("prepared variables that don't fit together are an internal error", {
  set.seed(3)
  p <- prepared_of(matrix(rnorm(40), 20))
  fields <- list(data = p$data, scaled = p$scaled, sizes = p$sizes,
                 names = p$names, kernel = unname(p$kernel),
                 column_kernel = Bexil:::column_kernels(p), grams = list(),
                 varying = p$varying, bandwidth = unname(p$bandwidth),
                 median = p$median, exact = p$exact,
                 partly_median = p$partly_median, rows = p$rows,
                 spread = p$spread)
  expect_identical(do.call(Bexil:::new_prepared, fields), p)
  broken <- list(names = "x", bandwidth = 1, sizes = c(1, 1),
                 column_kernel = "gaussian", grams = list(diag(20)),
                 varying = c(TRUE, NA), exact = NA,
                 scaled = p$scaled[, 1, drop = FALSE])
  for (field in names(broken)) {
    wrong <- fields
    wrong[field] <- list(broken[[field]])
    expect_error(do.call(Bexil:::new_prepared, wrong), "is not TRUE",
                 info = field)
  }
})

test_that("a multiple of the bandwidths leaves the exact routine", {
  set.seed(4)
  p <- prepared_of(matrix(rnorm(40), 20), bandwidth = 1)
  expect_true(p$exact)
  at <- Bexil:::at_multiple(p, 2)
  expect_false(at$exact)
  expect_identical(at$bandwidth, p$bandwidth * 2)
  expect_identical(at$spread, p$spread / 4)
  expect_identical(at$scaled, p$scaled / 2)
})
