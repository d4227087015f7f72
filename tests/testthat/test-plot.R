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

# The map's layout on a device of the given size in pixels (at 72 per
# inch, as png() draws), with the labels the plot would draw.
layout_on_device <- function(map, pixels, main = NULL) {
  rows <- rownames(as.matrix(map))
  others <- any(map$table$var2 == "(all others)")
  if (is.null(main)) main <- sprintf("Dependence map of %s", map$data.name)
  layout_of(rows, colnames(as.matrix(map)), others, main, pixels)
}

layout_of <- function(rows, columns, others, main, pixels) {
  grDevices::pdf(NULL, width = pixels[1] / 72, height = pixels[2] / 72)
  on.exit(grDevices::dev.off())
  list(layout = Bexil:::map_layout(rows, columns, others, 0.05, main),
       line = graphics::par("cin")[2], device = pixels / 72)
}

test_that("a map's labels, title and legend fit the device and never overlap", {
  set.seed(4)
  abc <- data.frame(a = rnorm(40), b = rnorm(40), c = rnorm(40))
  long <- data.frame(a_rather_long_variable_name = rnorm(40),
                     another_variable_name_too = rnorm(40))
  x <- data.frame(matrix(rnorm(240), 40, 6))
  maps <- list(trees = w_map(trees), abc = w_map(abc), long = w_map(long),
               mtcars = w_map(mtcars), screen = w_map(x, rnorm(40)))
  for (name in names(maps)) {
    for (pixels in list(c(480, 480), c(700, 600), c(800, 700), c(1200, 900))) {
      fitted <- layout_on_device(maps[[name]], pixels)
      boxes <- fitted$layout$boxes
      where <- sprintf("%s at %d x %d", name, pixels[1], pixels[2])
      # The margins leave the cells exactly their room, so that the drawing
      # puts each part where the layout measured it.
      mai <- fitted$layout$mai
      expect_equal(fitted$device - c(mai[2] + mai[4], mai[1] + mai[3]),
                   c(diff(boxes$cells[1:2]), diff(boxes$cells[3:4])),
                   label = paste("the plot region,", where))
      for (part in names(boxes)) {
        box <- boxes[[part]]
        expect_true(box[1] >= 0 && box[2] <= fitted$device[1] &&
                      box[3] >= 0 && box[4] <= fitted$device[2],
                    label = paste(part, "on the device,", where))
      }
      for (pair in utils::combn(names(boxes), 2, simplify = FALSE)) {
        a <- boxes[[pair[1]]]
        b <- boxes[[pair[2]]]
        apart <- a[2] <= b[1] || b[2] <= a[1] || a[4] <= b[3] || b[4] <= a[3]
        expect_true(apart, label = paste(pair[1], "clear of", pair[2], where))
      }
    }
  }
})

test_that("a title wider than the device is wrapped, and many labels shrink", {
  title <- paste("Dependence map of", strrep("a_long_data_name_", 6))
  fitted <- layout_on_device(w_map(trees), c(480, 480), main = title)
  expect_gt(length(fitted$layout$title), 1)
  expect_identical(paste(fitted$layout$title, collapse = " "), trimws(title))
  title_box <- fitted$layout$boxes$title
  expect_lte(title_box[2] - title_box[1], fitted$device[1])

  names <- sprintf("variable_%02d", 1:40)
  crowded <- layout_of(names, names, TRUE, "forty variables", c(480, 480))
  # Each label no taller than its cell.
  expect_lt(crowded$layout$label_cex, 0.8)
  expect_lte(crowded$layout$label_cex * crowded$line, crowded$layout$cell)
})

test_that("the map plot draws the legend's mark and its screening layout", {
  set.seed(5)
  x <- data.frame(matrix(rnorm(240), 40, 6))
  map <- w_map(x, x[[1]] + rnorm(40, sd = 0.3))
  calls <- recorded_calls(function() plot(map))
  labels <- unlist(lapply(called(calls, "C_text"), `[[`, 3))
  expect_true("adjusted p < 0.05" %in% labels)
  expect_false("all others" %in% labels)
  # One column of cells, one per variable of x, and the response's label.
  cells <- Filter(function(call) identical(call$border, "white"),
                  called(calls, "C_rect"))
  expect_length(cells, 6)
})

test_that("a map on a device too small for its labels still draws", {
  map <- w_map(mtcars)
  for (inches in c(0.8, 1.4, 2.8)) {
    grDevices::pdf(NULL, width = inches, height = inches)
    expect_no_error(plot(map))
    grDevices::dev.off()
  }
})
