# The map's gamma tails, all rows in one engine call (map_tails()), against
# gamma_null() row by row (row_gamma_null()): the same p-values to 1e-12 of
# themselves, the same blind rows, or the same error.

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
    expect_identical(found$blind, expected$blind, label = name)
    expect_identical(is.na(found$p.value), is.na(expected$p.value), label = name)
    expect_true(all(abs(found$p.value - expected$p.value) <=
                      1e-12 * abs(expected$p.value), na.rm = TRUE),
                label = name)
  }
  # The table reaches every way a row's tail is found.
  expect_setequal(unique(statuses), 0:2)
})
