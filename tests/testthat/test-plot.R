# The graphics calls a plot recorded, by name, with their arguments.
recorded_calls <- function(draw) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  draw()
  entries <- grDevices::recordPlot()[[1]]
  lapply(entries, function(entry) entry[[2]])
}

called <- function(calls, name) {
  Filter(function(call) identical(call[[1]]$name, name), calls)
}

test_that("the plot marks W on the null distribution it was tested against", {
  set.seed(1)
  tests <- list(w_test(trees, B = 99), gamma_test(trees))
  expect_warning(tests[[3]] <- w_test(cbind(rnorm(20), 1), method = "gamma"),
                 "never varies")
  drawn <- c("C_rect", "C_plotXY", "C_plotXY")
  for (k in seq_along(tests)) {
    test <- tests[[k]]
    calls <- recorded_calls(function() {
      expect_invisible(returned <- plot(test))
      expect_identical(returned, test)
    })
    expect_length(called(calls, drawn[[k]]), 1)
    lines <- called(calls, "C_abline")
    expect_length(lines, 1)
    expect_identical(lines[[1]][[5]], test$statistic[["W"]])
  }
})

test_that("the plot takes the user's graphical parameters", {
  test <- gamma_test(trees)
  calls <- recorded_calls(function() plot(test, main = "Trees", lwd = 5))
  titles <- called(calls, "C_title")
  expect_identical(titles[[1]][[2]], "Trees")
})

test_that("a W far beyond the replicates keeps them readable", {
  set.seed(3)
  test <- w_test(faithful, B = 99)
  calls <- recorded_calls(function() plot(test))
  window <- called(calls, "C_plot_window")[[1]]
  # The axis ends near the replicates, and an arrow points on towards W.
  expect_lt(window[[2]][2], test$statistic[["W"]] / 2)
  expect_length(called(calls, "C_arrows"), 1)
  expect_length(called(calls, "C_abline"), 0)
})

test_that("a multiscale map colours a cell by the strength at the scale of its p-value", {
  set.seed(1)
  x <- runif(200, 0, 2 * pi)
  map <- w_map(data.frame(x, y = sin(4 * x) + 0.5 * rnorm(200)),
               bandwidth = "multiscale")
  best <- map$scale.strength[1, match(map$table$scale, map$multiples)]
  # Found at a quarter of the median bandwidths, where the strength is far
  # above the median scale's.
  expect_identical(map$table$scale, 0.25)
  expect_gt(best, 3 * map$table$strength)
  palette <- grDevices::hcl.colors(100, "YlOrRd", rev = TRUE)
  cells <- Filter(function(call) identical(call$border, "white") && call$col != "grey80",
                  called(recorded_calls(function() plot(map)), "C_rect"))
  expect_identical(vapply(cells, `[[`, "", "col"), rep(palette[ceiling(best * 100)], 2))
})
