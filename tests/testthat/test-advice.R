# The advice in an error message, run as the user would run it.
advice_of <- function(expr, pattern) {
  message <- tryCatch(expr, bexil_error = conditionMessage)
  regmatches(message, regexec(pattern, message))[[1]][2]
}

test_that("the advice for a categorical column keeps its indicators one variable", {
  code <- advice_of(w_stat(iris), "list of variables: (.*)\\.$")
  variables <- eval(parse(text = code))
  expect_identical(lengths(lapply(variables, as.data.frame)),
                   c(Sepal.Length = 1L, Sepal.Width = 1L, Petal.Length = 1L,
                     Petal.Width = 1L, Species = 3L))
  expect_identical(w_test(variables, B = 9)$variables[["Species"]], 3L)

  # Within a variable of several columns, the indicators replace the column.
  flowers <- iris[3:5]
  code <- advice_of(w_stat(iris[1:2], flowers),
                    "within the same variable: (.*)\\.$")
  expect_identical(dim(eval(parse(text = code))), c(150L, 5L))
})

test_that("the advice for missing values works for the objects given", {
  ozone <- airquality$Ozone
  temperature <- airquality$Temp
  wind <- as.matrix(airquality[c("Wind", "Solar.R")])
  given <- list(ozone, temperature)
  cases <- list(
    list(call = quote(w_stat(ozone, temperature)),
         then = quote(w_stat(ozone[keep], temperature[keep]))),
    list(call = quote(w_stat(list(ozone, wind))),
         then = quote(w_stat(list(ozone[keep], wind[keep, ])))),
    list(call = quote(w_stat(given)), then = quote(w_stat(given)))
  )
  for (case in cases) {
    code <- advice_of(eval(case$call), "first, e\\.g\\. (.*)\\.$")
    local({
      eval(parse(text = sub(", then .*", "", code)))
      if (!grepl("then", code)) eval(parse(text = code))
      expect_gt(eval(case$then), 0)
    })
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
         msg = "pass all the variables in one list: list\\(a, b, cc\\)\\.$"),
    list(call = quote(w_stat(list(a = 1:3, b = factor(1:3)))),
         msg = "b is a factor.*one variable of 0/1 indicator columns")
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
