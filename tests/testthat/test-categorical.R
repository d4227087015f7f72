test_that("W with categorical variables is n times dHSIC's statistic with its discrete kernel", {
  skip_if_not_installed("dHSIC")
  set.seed(21)
  n <- 90
  x <- rnorm(n)
  f <- factor(sample(c("a", "b", "c"), n, replace = TRUE))
  g <- sample(c("u", "v"), n, replace = TRUE)
  m <- cbind(rnorm(n), x + rnorm(n))
  cases <- list(
    list(ours = list(x, f), theirs = list(x, as.numeric(f)),
         kernel = c("gaussian", "discrete")),
    list(ours = list(m, f, g), theirs = list(m, as.numeric(f), as.numeric(factor(g))),
         kernel = c("gaussian", "discrete", "discrete")),
    # Two categorical columns as one variable: 1 where both agree.
    list(ours = list(x, data.frame(f, g)), theirs = list(x, cbind(as.numeric(f), as.numeric(factor(g)))),
         kernel = c("gaussian", "discrete")),
    list(ours = iris, theirs = c(as.list(iris[1:4]), list(as.numeric(iris$Species))),
         kernel = c(rep("gaussian", 4), "discrete")))
  for (case in cases) {
    theirs <- dHSIC::dhsic(X = case$theirs, kernel = case$kernel)$dHSIC
    expect_equal(w_stat(case$ours, standardize = FALSE), nrow(as.matrix(case$theirs[[1]])) * theirs,
                 tolerance = 1e-9, label = paste(case$kernel, collapse = " "))
  }
  ours <- w_test(list(m, f), method = "gamma", standardize = FALSE)
  theirs <- dHSIC::dhsic.test(X = list(m, as.numeric(f)), kernel = c("gaussian", "discrete"),
                              method = "gamma")
  expect_equal(ours$statistic[["W"]], theirs$statistic, tolerance = 1e-9)
})

test_that("a category is its codes compared for equality, whatever its type, levels or order", {
  set.seed(22)
  x <- rnorm(40)
  codes <- sample(1:4, 40, replace = TRUE)
  words <- c("low", "mid", "high", "top")[codes]
  reference <- w_stat(list(x, factor(words)))
  same <- list(character = words,
               ordered = factor(words, levels = rev(unique(words)), ordered = TRUE),
               unused_levels = factor(words, levels = c(unique(words), "never")),
               numeric_codes = codes,
               character_matrix = matrix(words))
  for (name in names(same)) {
    kernel <- if (name == "numeric_codes") c("gaussian", "discrete") else "gaussian"
    expect_equal(w_stat(list(x, same[[name]]), kernel = kernel), reference,
                 tolerance = 1e-14, label = name)
  }
  # A logical column stays a 0/1 number; kernel "discrete" makes it a category.
  flag <- codes > 2
  expect_identical(w_stat(data.frame(x, flag)), w_stat(cbind(x, as.numeric(flag))))
  expect_equal(w_stat(data.frame(x, flag), kernel = c("gaussian", "discrete")),
               w_stat(list(x, factor(flag))), tolerance = 1e-14)
  # Dates and times are their numbers.
  day <- as.Date("2020-01-01") + codes * 7 + round(10 * x)
  expect_identical(w_stat(data.frame(x, day)), w_stat(cbind(x, as.numeric(day))))
  expect_identical(w_stat(x, as.POSIXct(day)), w_stat(x, as.numeric(as.POSIXct(day))))
  # difftime() picks seconds here, so only the last bits of the standardized
  # column may differ from days.
  expect_equal(w_stat(x, difftime(day, day[1])), w_stat(x, as.numeric(day - day[1])),
               tolerance = 1e-12)
})

test_that("kernels are given per variable, in order or by name, and printed with the bandwidths", {
  set.seed(23)
  d <- data.frame(a = rnorm(30), b = rexp(30), c = factor(sample(1:3, 30, replace = TRUE)))
  named <- w_test(d, kernel = c(b = "laplace"), B = 19)
  ordered <- w_test(d, kernel = c("gaussian", "laplace", "discrete"), B = 19)
  expect_identical(named$kernel, c(a = "gaussian", b = "laplace", c = "discrete"))
  expect_identical(ordered$kernel, named$kernel)
  expect_identical(named$statistic, ordered$statistic)
  expect_true(is.na(named$bandwidth[["c"]]))
  expect_match(capture.output(print(named)),
               "^kernels and bandwidths: a gaussian [0-9.]+, b laplace [0-9.]+, c discrete$",
               all = FALSE)
  expect_match(named$method, "Gaussian, Laplace and discrete kernels")
  coded <- transform(d, a = round(a), b = round(b))
  expect_equal(w_stat(coded, kernel = "discrete"),
               w_stat(lapply(coded, factor)), tolerance = 1e-14)
})

test_that("the formula gives the variables of its terms, with data, subset and cbind()", {
  set.seed(24)
  d <- data.frame(a = rnorm(40), b = rnorm(40), c = rnorm(40),
                  f = factor(sample(c("p", "q"), 40, replace = TRUE)))
  cases <- list(
    list(formula = w_stat(~ a + b + f, data = d), list = w_stat(d[c("a", "b", "f")])),
    list(formula = w_stat(~ cbind(a, b) + f, data = d), list = w_stat(list(d[c("a", "b")], d$f))),
    list(formula = w_stat(c ~ a + f, data = d), list = w_stat(list(d$c, d[c("a", "f")]))),
    list(formula = w_stat(c ~ ., data = d), list = w_stat(list(d$c, d[c("a", "b", "f")]))),
    list(formula = w_stat(~ a + log(abs(b)), data = d, subset = f == "p"),
         list = with(d[d$f == "p", ], w_stat(a, log(abs(b))))))
  for (case in cases) expect_identical(case$formula, case$list)
  a <- d$a
  b <- d$b
  test <- w_test(~ a + b, B = 19)
  expect_identical(test$data.name, "~a + b")
  expect_named(test$variables, c("a", "b"))
  expect_named(w_test(c ~ a + f, data = d, B = 19)$variables, c("c", "a + f"))
})

test_that("a data frame given second after a formula is its data, as in lm()", {
  set.seed(25)
  expect_identical(w_stat(mpg ~ wt + hp, mtcars), w_stat(mpg ~ wt + hp, data = mtcars))
  expect_identical(w_stat(~ mpg + wt, as.list(mtcars), subset = cyl > 4),
                   w_stat(~ mpg + wt, data = mtcars, subset = cyl > 4))
  by_position <- w_test(mpg ~ wt + hp, mtcars, method = "gamma")
  expect_identical(by_position, w_test(mpg ~ wt + hp, data = mtcars, method = "gamma"))
  expect_identical(by_position$data.name, "mpg ~ wt + hp in mtcars")
  # A second variable, or data given twice, is still no formula's.
  for (call in list(quote(w_stat(mpg ~ wt, mtcars$hp)),
                    quote(w_stat(mpg ~ wt, mtcars, data = mtcars)))) {
    expect_error(eval(call), "y can't go with a formula.*data = d", class = "bexil_error",
                 info = deparse(call))
  }
})

test_that("na.action drops incomplete rows in both interfaces, and the test says how many", {
  complete <- na.omit(airquality)
  kept <- as.integer(row.names(complete))
  expect_identical(w_stat(airquality, na.action = na.omit), w_stat(complete))
  expect_identical(w_stat(airquality, na.action = "na.exclude"), w_stat(complete))
  expect_identical(w_stat(~ Ozone + Solar.R + Wind, data = airquality, na.action = na.omit),
                   w_stat(complete[c("Ozone", "Solar.R", "Wind")]))
  set.seed(25)
  test <- w_test(airquality, na.action = na.omit, B = 19)
  expect_identical(test$rows, c(used = 111L, dropped = 42L))
  expect_match(capture.output(print(test)), "^rows: 111 used, 42 with missing values dropped",
               all = FALSE)
  # A Gram matrix loses the rows and columns of the dropped rows.
  z <- airquality$Temp
  K <- exp(-outer(z, z, "-")^2 / 50)
  expect_equal(w_stat(list(gram(K), airquality$Ozone), na.action = na.omit),
               w_stat(list(gram(K[!is.na(airquality$Ozone), !is.na(airquality$Ozone)]),
                           na.omit(airquality$Ozone))), tolerance = 1e-14)
  # However the variables are given, named or not.
  for (form in list(list(trees), list(list(size = trees[1:2], volume = trees$Volume)),
                    list(trees$Girth, trees[2:3]))) {
    test <- do.call(w_test, c(form, B = 9))
    expect_identical(test$rows, c(used = 31L, dropped = 0L))
    expect_no_error(capture.output(print(test)))
  }
})

test_that("the numeric columns of a variable with a category are standardized and scaled as they would be alone", {
  set.seed(31)
  n <- 40
  x <- cbind(rnorm(n) * 1e150, rexp(n))
  f <- factor(sample(letters[1:3], n, TRUE))
  y <- rnorm(n)
  read <- function(data) {
    Bexil:::as_variables(data, NULL, list(x = "x", y = "", elements = NULL),
                         stats::na.fail, NULL)
  }
  for (standardize in c(TRUE, FALSE)) {
    for (bandwidth in list("median", c(2, 0.5, 1))) {
      mixed <- Bexil:::prepare_variables(read(list(m = data.frame(x, f), g = gram(diag(n)), y = y)),
                                         "gaussian", bandwidth, standardize, NULL)
      alone <- Bexil:::prepare_variables(read(list(m = x, y = y)), "gaussian",
                                         bandwidth[-2], standardize, NULL)
      expect_identical(mixed$scaled[, c(1:2, 5)], alone$scaled)
      expect_identical(mixed$data[, c(1:2, 5)], alone$data)
      expect_identical(mixed$bandwidth[c("m", "y")], alone$bandwidth)
      expect_identical(mixed$spread, c(Inf, Inf, alone$spread[[2]]))
    }
  }
})

test_that("a Gram matrix is the variable whose kernel it holds", {
  set.seed(26)
  x <- rnorm(50)
  y <- x^2 + rnorm(50)
  h <- 0.8
  K <- exp(-outer(x, x, "-")^2 / h^2)
  expect_equal(w_stat(list(gram(K), y), bandwidth = c(1, 0.7), standardize = FALSE),
               w_stat(list(x, y), bandwidth = c(h, 0.7), standardize = FALSE),
               tolerance = 1e-12)
  expect_equal(w_stat(gram(3 * K, normalize = TRUE), y), w_stat(gram(K), y),
               tolerance = 1e-14)
  set.seed(27)
  gram_test <- w_test(gram(K), y, bandwidth = 1, standardize = FALSE, B = 199)
  set.seed(27)
  numeric_test <- w_test(x, y, bandwidth = c(h, 1), standardize = FALSE, B = 199)
  expect_equal(gram_test$replicates, numeric_test$replicates, tolerance = 1e-12)
  expect_identical(gram_test$kernel, c(`gram(K)` = "gram", y = "gaussian"))
})

test_that("what can't be a variable or a Gram matrix is refused with the reason", {
  K <- diag(4)
  K[1, 2] <- K[2, 1] <- 0.5
  cases <- list(
    list(quote(gram(K[, 1:3])), "4 rows and 3 columns.*square"),
    list(quote(gram(replace(K, 2, 0.4))), "not symmetric: K\\[2, 1\\] = 0.4 but K\\[1, 2\\] = 0.5"),
    list(quote(gram(replace(K, 6, NA))), "1 missing or infinite entries"),
    list(quote(gram(2 * K)), "diagonal from 2 to 2.*normalize = TRUE"),
    list(quote(gram(K - 2 * diag(4), normalize = TRUE)), "4 diagonal entries at or below 0"),
    list(quote(gram(K * 3 - 2 * diag(4))), "entries up to 1.5 .*not a kernel matrix"),
    list(quote(gram(letters)), "numeric matrix"),
    list(quote(w_stat(gram(K), rnorm(5))), "same number of rows .*: 4, rnorm\\(5\\): 5"),
    list(quote(w_stat(gram(K))), "one Gram matrix, a single variable"),
    list(quote(w_stat(iris, kernel = c(Species = "gaussian"))),
         "gives Species the gaussian kernel, but it holds categories"),
    list(quote(w_stat(iris, kernel = c(Petal = "laplace"))), "kernel names \"Petal\""),
    list(quote(w_stat(iris, kernel = c("gaussian", "laplace", "laplace"))), "3 names for 5 variables"),
    list(quote(w_stat(trees, data = trees)), "data is only for a formula"),
    list(quote(w_stat(~ Girth * Height, data = trees)), "interaction Girth:Height.*cbind"),
    list(quote(w_test(~ Girth, data = trees, B = 9)), "the formula has 1 variable; .*at least two"),
    list(quote(w_test(Girth ~ 1, data = trees, B = 9)), "no variable right of ~"),
    list(quote(w_stat(~ Girth + nothing, data = trees)), "can't be found or read.*nothing"),
    list(quote(w_stat(~ Girth + Height, data = trees, na.action = 3)), "na.action must be a function"),
    list(quote(w_stat(airquality, na.action = na.pass)), "after na.action.*na.omit"),
    list(quote(w_stat(airquality, na.action = function(d) d[1, ])),
         "missing values in 1 of its 1 rows after na.action|W needs at least two"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "bexil_error", label = deparse(case[[1]]))
  }
})

test_that("the permutation test holds its level on independent mixed data and finds a dependence carried by a category", {
  skip_simulation_under_memory_checks()
  set.seed(28)
  mixed <- function(n) {
    data.frame(x = rnorm(n), f = factor(sample(letters[1:4], n, replace = TRUE)),
               g = sample(c("u", "v"), n, replace = TRUE))
  }
  p_values <- vapply(1:100, function(i) w_test(mixed(30), B = 39, threads = 1)$p.value,
                     numeric(1))
  # At most 10 of 100 at or below 0.05 has probability above 0.98 for a
  # test that holds its level.
  expect_lte(sum(p_values <= 0.05), 10)
  # The spread of x, not its mean, depends on the category.
  d <- mixed(120)
  d$x <- d$x * c(a = 0.3, b = 1, c = 3, d = 1)[as.character(d$f)]
  expect_lt(w_test(d[c("x", "f")], B = 199)$p.value, 0.01)
})

test_that("numbers written as text are refused, not taken as categories", {
  x <- rnorm(6)
  text <- c("1.5", "2", NA, "3.25", "1e3", "-4")
  for (given in list(quote(w_stat(x, text)),
                     quote(w_stat(data.frame(x, text))),
                     quote(w_stat(x, cbind(text, text))))) {
    expect_error(eval(given), "numbers written as text: convert it with as.numeric\\(\\)",
                 class = "bexil_error", info = deparse(given))
  }
  expect_identical(w_stat(x, factor(c("1", "2", "1", "2", "1", "2"))),
                   w_stat(x, c("a", "b", "a", "b", "a", "b")))
})

test_that("text of numbers with a few other values is refused, naming those values", {
  set.seed(7)
  x <- rnorm(40)
  read <- as.character(round(rnorm(40), 2))
  one <- replace(read, 5, "n/a")
  several <- replace(read, c(2, 9, 11), c("-", "n/a", "-"))
  cases <- list(
    list(quote(w_test(data.frame(x, one), B = 9)),
         "column 2 \\(\"one\"\\).*numbers written as text, and \"n/a\", which is not.*na.strings = c\\(\"n/a\"\\)"),
    list(quote(w_stat(x, several)), "and \"-\", \"n/a\", which are not.*v\\[v %in% c\\(\"-\", \"n/a\"\\)\\] <- NA"),
    list(quote(w_stat(x, cbind(one, read))), "column 1 \\(\"one\"\\) of cbind\\(one, read\\) is text"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "bexil_error", info = deparse(case[[1]]))
  }
  # Following the advice gives numbers, and missing values for na.action.
  fixed <- one
  fixed[fixed %in% c("n/a")] <- NA
  expect_identical(w_stat(x, as.numeric(fixed), na.action = na.omit),
                   w_stat(x[-5], as.numeric(read[-5])))
  # Half or fewer of the values reading as numbers: categories.
  codes <- rep(c("1", "2", "a", "b"), 10)
  expect_identical(w_stat(x, codes), w_stat(x, factor(codes)))
})

test_that("a category with a level per row is refused, and one with most rows alone warned of", {
  cars <- cbind(name = rownames(mtcars), mtcars[c("mpg", "wt")])
  id <- seq_len(32)
  refused <- list(
    list(quote(w_test(cars, B = 19)), "column \"name\" has a different category in every one of the 32 rows.*x\\[, -1\\].*gram\\(\\)"),
    list(quote(w_test(cars, method = "gamma")), "column \"name\" has a different category"),
    list(quote(w_stat(cars)), "column \"name\" has a different category"),
    list(quote(w_stat(list(mtcars$mpg, factor(id)))), "factor\\(id\\) has a different category"),
    list(quote(w_test(mpg ~ name, cars, B = 9)), "^name has a different category"),
    list(quote(w_stat(cbind(mtcars$mpg, id), kernel = c("gaussian", "discrete"))),
         "column \"id\" has a different category"),
    # Categories that tell every row apart only together.
    list(quote(w_stat(list(mtcars$mpg, data.frame(a = id %% 4, b = id %/% 4)),
                      kernel = c("gaussian", "discrete"))),
         "data.frame\\(a = id%%4, b = id%/%4\\) has a different category"))
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], class = "bexil_error", info = deparse(case[[1]]))
  }
  # 20 of 32 rows alone: a warning; 16 of 32: none.
  mostly <- replace(cars$name, 21:32, "other")
  expect_warning(w_test(cbind(mostly, mtcars[c("mpg", "wt")]), B = 19),
                 "20 of the 32 rows of column \"mostly\" are alone in their category \\(21 categories")
  half <- replace(cars$name, 17:32, c("p", "q"))
  expect_no_warning(w_test(cbind(half, mtcars[c("mpg", "wt")]), B = 19))
})


test_that("categories that tell every row apart only together are refused by the test, and shared ones are not", {
  set.seed(31)
  cells <- expand.grid(a = factor(1:6), b = factor(1:6))
  cells$y <- as.numeric(cells$a) + rnorm(36, sd = 0.1)
  refused <- list(
    list(quote(w_test(cells, B = 19)),
         "every one of the 36 rows is alone in its combination of the categories of column \"a\" and column \"b\".*Test the pairs with w_map\\(\\)"),
    list(quote(w_test(cells, method = "gamma")), "alone in its combination"),
    list(quote(w_test(cells, bandwidth = "multiscale", B = 19)), "alone in its combination"),
    list(quote(w_test(esoph, method = "gamma")),
         "88 rows .* column \"agegp\", column \"alcgp\" and column \"tobgp\""),
    list(quote(w_test(~ a + b, data = cells, B = 19)),
         "categories of a and b, .*Merge categories so that several rows share each combination\\.$"))
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], class = "bexil_error", info = deparse(case[[1]]))
  }
  # The map the message points to finds y's dependence on a.
  map <- suppressWarnings(w_map(cells))
  expect_lt(map$table$p.adjusted[map$table$var1 == "a" & map$table$var2 == "y"], 1e-6)
  # Three rows in every cell, or rows told apart only with a numeric column:
  # the joint term follows the data, and the dependence is found.
  shared <- expand.grid(a = factor(1:3), b = factor(1:3), copy = 1:3)[1:2]
  shared$y <- as.numeric(shared$a) + rnorm(27, sd = 0.1)
  numeric <- data.frame(a = cells$a, x = as.numeric(cells$b), y = cells$y)
  for (data in list(shared, numeric)) {
    expect_lt(w_test(data, B = 199)$p.value, 0.05)
    expect_lt(w_test(data, method = "gamma")$p.value, 0.05)
  }
})

test_that("rows are numbered by their combination of categories as duplicated() of the matrix finds them", {
  set.seed(32)
  cases <- list(
    one = matrix(sample(3, 50, TRUE)),
    few = matrix(sample(2, 200, TRUE), 50),
    apart = cbind(1:40, sample(3, 40, TRUE)),
    wide_codes = cbind(sample(c(1e9, 2, 7.5), 60, TRUE), sample(60, 60, TRUE), sample(2, 60, TRUE)),
    missing = cbind(sample(c(1, 2, NA), 30, TRUE), sample(c(NA, 5), 30, TRUE)),
    empty = matrix(numeric(0), 0, 2))
  for (name in names(cases)) {
    m <- cases[[name]]
    codes <- Bexil:::row_codes(m)
    expect_identical(duplicated(codes), as.vector(duplicated(m)), info = name)
    expect_identical(duplicated(codes, fromLast = TRUE),
                     as.vector(duplicated(m, fromLast = TRUE)), info = name)
    expect_identical(anyDuplicated(codes), anyDuplicated(m), info = name)
  }
})
