# The gamma tails of two varying variables: the engine's routine
# (pair_tails_cpp) against laws whose tails are known, and the map's rows all
# in one call of it (map_tails()) against gamma_null() row by row
# (row_gamma_null()): the same p-values, the same blind rows, or the same
# error.

test_that("the engine's tail of each test is its law's at W rescaled to the law", {
  # Every pair of these kernels has a gamma law of W (shape alpha, scale
  # theta): 0.5 chi-square(6), 2 chi-square(1), chi-square(6), chi-square(1)
  # plus the fourth kernel's gamma term, chi-square(4), and 0.25
  # chi-square(36). The fourth's cube trace is lost: the null distribution
  # takes the plain gamma's skewness. The fifth's spectra have a missing
  # value.
  leading <- list(1, rep(0.5, 6), 2, 1, 1)
  parts <- cbind(law_kernel(1), law_kernel(rep(0.5, 6)), law_kernel(2),
                 law_kernel(1, 1.5, 2, tau3 = 0), law_kernel(1))
  parts["tau2", 5] <- NA_real_
  tests <- data.frame(
    first = c(1, 1, 1, 1, 3, 3, 3, 2, 4, 4, 4, 2, 1, 1, 5),
    second = c(2, 2, 2, 2, 1, 1, 1, 3, 1, 1, 1, 2, 2, 2, 1),
    alpha = c(3, 3, 3, 3, 0.5, 0.5, 0.5, 3, 2, 2, 2, 18, 3, 3, 1),
    theta = c(1, 1, 1, 1, 4, 4, 4, 2, 2, 2, 2, 0.5, 1, 1, 1),
    # W's standard scores under its null distribution of mean 5 and
    # variance 9.
    z = c(-1, 0.7, 6, -100, 2, 15, 1e20, 4, 0, 3, 1e20, 5, 1, NaN, 1),
    status = c(0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2, 2))
  w <- 5 + 3 * tests$z
  mean <- rep(5, nrow(tests))
  mean[13] <- -1
  found <- .Call(Bexil:::pair_tails_cpp, w, mean, rep(9, nrow(tests)), parts,
                 leading, cbind(as.integer(tests$first), as.integer(tests$second)))
  expect_identical(found[3, ], tests$status)
  law_mean <- tests$alpha * tests$theta
  law_sd <- sqrt(tests$alpha) * tests$theta
  x <- law_mean + law_sd * tests$z
  law_skewness <- 2 / sqrt(tests$alpha)
  tailed <- tests$status == 0 & mean > 0 & x > 0
  exact <- pgamma(x, tests$alpha, scale = tests$theta, lower.tail = FALSE)
  expect_true(all(abs(found[1, tailed] / exact[tailed] - 1) <=
                    stirling_error(tests$alpha[tailed])))
  # At the law's mean, the formula's limit there.
  expect_equal(found[1, 9], 0.5 - law_skewness[9] / (6 * sqrt(2 * pi)),
               tolerance = 1e-12)
  # Below the law's support, and moments that leave no null distribution.
  expect_identical(found[1, 4], 1)
  expect_identical(found[1, 13], NA_real_)
  # So far out that the formula fails: the law's x and moments for its
  # shifted gamma.
  far <- tests$status == 1
  expect_equal(found[4:7, far],
               rbind(x, law_mean, law_sd^2, law_skewness)[, far],
               tolerance = 1e-12, ignore_attr = TRUE)
  # The skewness of the null distribution: the large-sample law's from the
  # cube traces, or the plain gamma's, 2 sd / mean.
  tau2 <- parts["tau2", tests$first] * parts["tau2", tests$second]
  tau3 <- parts["tau3", tests$first] * parts["tau3", tests$second]
  skewness <- ifelse(tau3 > 0, 2 * sqrt(2) * tau3 / tau2^1.5, 2 * 3 / mean)
  usable <- tests$status < 2
  expect_equal(found[2, usable], skewness[usable], tolerance = 1e-12)
  # A missing value in the spectra or in W leaves the test no tail at all.
  expect_true(all(is.na(found[-3, tests$status == 2])))
})

# What map_scale() hands map_tails(), for data x (and a response y).
map_parts <- function(x, y = NULL, bandwidth = "median") {
  data <- if (is.null(y)) x else c(x, list(y = y))
  variables <- Bexil:::as_variables(data, NULL, list(x = "x"), na.fail, NULL)
  prepared <- Bexil:::prepare_variables(variables, "gaussian", bandwidth, TRUE,
                                        NULL)
  response <- !is.null(y)
  pass <- .Call(Bexil:::w_map_cpp, prepared$scaled, prepared$sizes,
                prepared$engine_kernel, response, TRUE, 1L, NULL)
  rows <- Bexil:::map_rows(prepared, pass, response)
  both <- prepared$varying[rows$index[, 1]] & rows$varying
  n <- nrow(prepared$scaled)
  moments <- matrix(NA_real_, 2, length(both))
  averages <- Bexil:::row_averages(rows, both)
  if (any(both)) {
    moments[, both] <- Bexil:::null_moments(averages, n, tests = sum(both))
  }
  list(prepared = prepared, rows = rows, n = n, moments = moments,
       both = both, averages = averages,
       spectra = Bexil:::map_spectra(prepared, pass, rows, both))
}

at_once <- function(parts) {
  tryCatch(with(parts, Bexil:::map_tails(prepared, rows, n, moments, both,
                                          averages, spectra, NULL)),
           error = conditionMessage)
}

row_by_row <- function(parts) {
  tryCatch({
    found <- lapply(seq_along(parts$both), function(r) {
      with(parts, Bexil:::row_gamma_null(prepared, rows, r, n, moments,
                                         spectra, NULL))
    })
    list(p.value = vapply(found, `[[`, numeric(1), "p.value"),
         blind = vapply(found, `[[`, logical(1), "blind"))
  }, error = conditionMessage)
}

# The engine's status of each row of two varying sides that W sees (0 done,
# 1 the law's shifted gamma, 2 left to R), for the table's coverage.
engine_status <- function(parts) {
  with(parts, {
    tested <- which(both)
    .Call(Bexil:::pair_tails_cpp, rows$w[tested], moments[1, tested],
          moments[2, tested], spectra$parts, spectra$leading,
          spectra$sides[tested, , drop = FALSE])[3, ]
  })
}

test_that("the rows' tails at once are gamma_null()'s row by row", {
  set.seed(71)
  normal <- function(n, V) as.data.frame(matrix(rnorm(n * V), n))
  near <- rnorm(200)
  cases <- list(
    pairs_and_others = list(x = normal(120, 6)),
    heavy = list(x = as.data.frame(matrix(rt(300 * 4, 3), 300))),
    one_row = list(x = normal(60, 2)),
    gamma_minimum = list(x = normal(8, 2)),
    screening = list(x = normal(50, 3), y = rnorm(50)),
    constant_side = list(x = cbind(normal(40, 3), k = 2)),
    dependent = list(x = list(a = near, b = near + rnorm(200, sd = 1e-3),
                              c = rnorm(200))),
    blind = list(x = normal(30, 6), bandwidth = 0.05),
    far_out = list(x = normal(80, 3), edit = function(p) {
      p$rows$w <- p$rows$w * 10^(seq_along(p$rows$w) * 3)
      p
    }),
    at_zero = list(x = normal(80, 3), edit = function(p) {
      p$rows$w[] <- 0
      p
    }),
    below_rounding = list(x = normal(40, 3), edit = function(p) {
      p$moments[2, 2] <- -1
      p
    }),
    unusable_moments = list(x = normal(40, 3), edit = function(p) {
      p$moments[, 3] <- NA_real_
      p
    }),
    missing_spectrum = list(x = normal(40, 3), edit = function(p) {
      p$spectra$parts["tau2", 1] <- NA_real_
      p
    }))
  statuses <- numeric(0)
  for (name in names(cases)) {
    case <- cases[[name]]
    parts <- map_parts(case$x, case$y,
                       if (is.null(case$bandwidth)) "median" else case$bandwidth)
    if (!is.null(case$edit)) parts <- case$edit(parts)
    statuses <- c(statuses, engine_status(parts))
    found <- at_once(parts)
    expected <- row_by_row(parts)
    if (is.character(expected)) {
      expect_identical(found, expected, label = name)
      next
    }
    expect_identical(found, expected, label = name)
  }
  # The table reaches every way a row's tail is found.
  expect_setequal(unique(statuses), 0:2)
})
