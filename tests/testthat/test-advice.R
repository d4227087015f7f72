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

test_that("fewer than two variables that vary are named in a warning, with W still given", {
  set.seed(3)
  d <- data.frame(a = rnorm(12), k = 2, f = factor(rep("u", 12)))
  cases <- list(
    list(quote(w_stat(d[c("a", "k")])), "column \"k\" never varies.*says nothing about dependence"),
    list(quote(w_stat(cbind(d$a, 1))), "column 2 never varies"),
    list(quote(w_test(d, B = 9)), "columns \"k\" and \"f\" never vary.*p-value is 1 whatever"),
    list(quote(w_test(list(d$a, rep(0, 12)), method = "gamma")),
         "rep\\(0, 12\\) never varies.*p-value is 1 whatever"),
    list(quote(w_test(~ a + k, data = d, method = "gamma")), "^k never varies"))
  for (case in cases) {
    expect_warning(result <- eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
    if (inherits(result, "w_test")) {
      expect_identical(result$p.value, 1)
      result <- result$statistic[["W"]]
    }
    expect_equal(result, 0, tolerance = 1e-12)
  }
  # Two that vary are enough, whatever else never varies.
  expect_no_warning(w_test(cbind(d, b = rnorm(12)), B = 9))
})

test_that("advice names the function that was called", {
  x <- iris$Sepal.Length
  f <- function(...) stop("not called")
  cases <- list(
    list(quote(w_test(x)), "as in w_test\\(x, y\\)"),
    list(quote(w_stat(x)), "as in w_stat\\(x, y\\)"),
    list(quote(Bexil::w_test(x)), "as in w_test\\(x, y\\)"),
    list(quote(do.call(w_stat, list(x))), "as in w_stat\\(x, y\\)"),
    list(quote(w_stat(airquality)), "with w_stat\\(\\.\\.\\., na.action = na.omit\\)"),
    list(quote(w_stat(trees, data = trees)), "as in w_stat\\(~ a \\+ b, data = d\\)"),
    list(quote(w_stat(gram(diag(3)))), "as in w_stat\\(list\\(gram\\(K\\), y\\)\\)"),
    list(quote(w_stat(table(esoph$agegp, esoph$alcgp))), "as w_stat\\(f, g\\)"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "bexil_error",
                 info = deparse(case[[1]]))
  }
})

test_that("the usage shows every kernel, and the default is the Gaussian for all", {
  for (f in list(w_stat, w_test, w_map)) {
    expect_identical(eval(formals(f)$kernel),
                     c("gaussian", "laplace", "exponential", "discrete"))
  }
  set.seed(5)
  d <- data.frame(a = rnorm(30), b = rnorm(30), g = sample(1:3, 30, TRUE))
  expect_identical(w_stat(d), w_stat(d, kernel = "gaussian"))
  # The three names given for three variables are one kernel each.
  expect_identical(w_stat(d, kernel = c("gaussian", "laplace", "discrete")),
                   w_stat(list(d$a, d$b, factor(d$g)), kernel = c("gaussian", "laplace", "discrete")))
  expect_false(identical(w_stat(d, kernel = c("gaussian", "laplace", "discrete")), w_stat(d)))
})
