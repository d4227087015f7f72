# The advice in an error message, followed as the user would follow it.
test_that("the advice for missing values works for the objects given", {
  ozone <- airquality$Ozone
  temperature <- airquality$Temp
  wind <- as.matrix(airquality[c("Wind", "Solar.R")])
  given <- list(ozone, temperature)
  calls <- list(quote(w_stat(ozone, temperature)),
                quote(w_stat(list(ozone, wind))),
                quote(w_stat(given)),
                quote(w_stat(~ Ozone + Temp, data = airquality)))
  for (call in calls) {
    expect_error(eval(call), "give na.action = na.omit to drop those rows",
                 class = "bexil_error", info = deparse(call))
    call$na.action <- quote(na.omit)
    expect_gt(eval(call), 0)
  }
})

test_that("messages describe the object the user gave", {
  a <- rnorm(10)
  b <- rnorm(10)
  cc <- rnorm(10)
  cases <- list(
    list(call = quote(w_stat(array(rnorm(24), c(2, 3, 4)))),
         msg = "not a 3-dimensional array"),
    list(call = quote(w_stat(list(a, b), cc)),
         msg = "pass all the variables in one list: list\\(a, b, cc\\)\\.$")
  )
  for (case in cases) {
    expect_error(eval(case$call), case$msg, class = "bexil_error",
                 info = deparse(case$call))
  }
  # A 1-d array is a vector.
  expect_identical(w_stat(array(a), b), w_stat(a, b))
})

test_that("print() checks its digits and keeps a p-value whole", {
  test <- gamma_test(faithful)
  for (digits in list("a", NA, Inf, 0, 2.5)) {
    expect_error(print(test, digits = digits), "digits must be a whole number",
                 class = "bexil_error")
  }
  for (digits in c(3, 7, 12, 22)) {
    printed <- capture.output(print(test, digits = digits))
    expect_match(printed, "p-value < ?[0-9.e-]+$", all = FALSE)
  }
})

test_that("a permutation test of one replicate plots", {
  set.seed(1)
  test <- w_test(trees, B = 1)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(test))
})
