# The gamma null distribution of one test, as w_test(), each row of w_map()
# and each scale of the multiscale test call it.
gamma_inputs <- function(x, y) {
  vars <- list(x = x, y = y)
  variables <- Bexil:::as_variables(vars, NULL, list(x = "vars", y = NULL,
                                                      elements = names(vars)),
                                    stats::na.fail, NULL)
  prepared <- Bexil:::prepare_variables(variables, "gaussian", "median", TRUE,
                                        NULL)
  averages <- Bexil:::engine_pass(prepared, TRUE, FALSE, 1L)$moments
  list(prepared = prepared, averages = averages, w = w_stat(vars),
       spectra = function() Bexil:::variable_spectra(prepared, averages))
}

test_that("the gamma null gives w_test()'s p-value and refuses moments no tail can use, whoever passes them", {
  set.seed(5)
  x <- rnorm(40)
  y <- x + rnorm(40)
  input <- gamma_inputs(x, y)
  null <- Bexil:::gamma_null(input$w, input$averages, 40, c("x", "y"),
                             input$prepared$bandwidth, NULL,
                             spectra = input$spectra)
  test <- w_test(list(x = x, y = y), method = "gamma")
  expect_identical(null$p.value, test$p.value)
  expect_identical(null$parameter, test$parameter)
  expect_null(null$replicates)
  # The map hands each row the moments it computed for all rows at once: a
  # null mean that is not positive has no tail, and the row is refused as
  # w_test() refuses.
  moments <- Bexil:::null_moments(input$averages, 40)
  wrong <- c(mean = -moments[["mean"]], variance = moments[["variance"]])
  expect_error(Bexil:::gamma_null(input$w, input$averages, 40, c("x", "y"),
                                  input$prepared$bandwidth, NULL, wrong,
                                  input$spectra),
               "the gamma approximation has no usable null distribution here")
  expect_error(Bexil:::gamma_null(input$w, input$averages, 40, c("x", "y"),
                                  input$prepared$bandwidth, NULL, wrong,
                                  input$spectra, at_scale = TRUE),
               "no usable null distribution at some scale")
  # Moments lost to overflow are refused, not taken for a spread below
  # rounding (which would give p = 1).
  overflowed <- c(mean = moments[["mean"]], variance = Inf)
  expect_error(Bexil:::gamma_null(input$w, input$averages, 40, c("x", "y"),
                                  input$prepared$bandwidth, NULL, overflowed,
                                  input$spectra),
               "the gamma approximation has no usable null distribution here")
  # Spectra with a missing value leave the tail no p-value: refused alike.
  missing <- function() {
    spectra <- input$spectra()
    spectra$leading[[1]][1] <- NaN
    spectra
  }
  expect_error(Bexil:::gamma_null(input$w, input$averages, 40, c("x", "y"),
                                  input$prepared$bandwidth, NULL,
                                  spectra = missing),
               "the gamma approximation has no usable null distribution here")
})
