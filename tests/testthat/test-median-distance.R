# The squared distance of every pair of rows j < k, summed over the columns in
# order by an explicit loop (sum() would accumulate in long double), and their
# median: the middle one, and for an even count the upper of the two middle
# ones.
median_by_loop <- function(x, positive_only) {
  n <- nrow(x)
  d2 <- numeric(n * (n - 1) / 2)
  at <- 0
  for (j in seq_len(n - 1)) {
    for (k in (j + 1):n) {
      s <- 0
      for (l in seq_len(ncol(x))) {
        d <- x[j, l] - x[k, l]
        s <- s + d * d
      }
      at <- at + 1
      d2[at] <- s
    }
  }
  if (positive_only) d2 <- d2[d2 > 0]
  if (length(d2) == 0) 0 else sort(d2)[length(d2) %/% 2 + 1]
}

median_sq <- function(x, positive_only = FALSE) {
  .Call(median_sq_distance_cpp, x, positive_only)
}

# Two clusters of sizes 21 and 15 in q columns: 315 pairs within them and 315
# across, so the two middle distances are the largest within a cluster and the
# smallest across, far apart: the median is the smallest across.
two_clusters <- function(q) {
  rbind(matrix(stats::rnorm(21 * q, sd = 1e-3), 21),
        matrix(stats::rnorm(15 * q, mean = 100, sd = 1e-3), 15))
}

grid_values <- function(n, q, values) {
  matrix(as.double(sample(values, n * q, replace = TRUE)), n, q)
}

test_that("the median is the very double of the middle distance", {
  set.seed(11)
  cases <- list(
    "two rows" = matrix(c(0.3, -1.7), 2),
    "two rows, three columns" = matrix(stats::rnorm(6), 2),
    "q = 1, odd count" = matrix(stats::rnorm(42)),
    "q = 1, even count" = matrix(stats::rnorm(41)),
    "q = 1, heavy ties" = grid_values(70, 1, 0:3),
    "q = 1, two clusters" = two_clusters(1),
    "q = 1, heavy tails" = matrix(stats::rt(60, df = 1)),
    "q = 2, few pairs" = matrix(stats::rnorm(18), 9),
    "q = 2, odd count" = matrix(stats::rnorm(124), 62),
    "q = 2, even count" = matrix(stats::rnorm(122), 61),
    "q = 2, heavy ties" = grid_values(80, 2, 0:2),
    "q = 2, two clusters" = two_clusters(2),
    "q = 3, odd count" = matrix(stats::rnorm(150), 50),
    "q = 3, even count" = matrix(stats::rnorm(120), 40),
    "q = 3, heavy ties" = grid_values(90, 3, 0:1),
    "q = 3, two clusters" = two_clusters(3),
    "columns of very different scales" =
      cbind(stats::rnorm(60, sd = 1e-150), stats::rnorm(60), stats::rnorm(60, sd = 1e150)),
    "tiny values, subnormal distances" = matrix(stats::rnorm(120, sd = 1e-160), 60),
    "distances past the largest double" = matrix(stats::rnorm(100, sd = 1e154), 50),
    "duplicated rows" = matrix(stats::rnorm(60), 30)[rep(1:10, each = 3), ],
    "all rows equal, q = 1" = matrix(2.5, 30, 1),
    "all rows equal, q = 3" = matrix(-1, 70, 3)
  )
  for (name in names(cases)) {
    for (positive_only in c(FALSE, TRUE)) {
      x <- cases[[name]]
      expect_identical(median_sq(x, positive_only), median_by_loop(x, positive_only),
                       label = sprintf("%s, positive_only = %s", name, positive_only))
    }
  }
})

test_that("rows all alike give 0, with or without the zero distances", {
  for (x in list(matrix(7, 5, 1), matrix(c(1, 1, 1, 2, 2, 2), 3), matrix(0, 60, 4))) {
    expect_identical(median_sq(x, FALSE), 0)
    expect_identical(median_sq(x, TRUE), 0)
  }
})

test_that("of an even number of distances, the upper middle one is taken", {
  # Squared distances 1, 4, 9, 16, 36 and 49: the median is 16, not 12.5.
  x <- matrix(c(0, 1, 3, 7))
  expect_identical(median_sq(x, FALSE), 16)
  expect_identical(median_sq(cbind(x, 0, x * 0), FALSE), 16)
  # Row 1 twice: its zero distance left out, the eight others are 1, 1, 4,
  # 9, 9, 16, 36, 49, 49 with 9 the middle one.
  expect_identical(median_sq(x[c(1, 1, 2, 3, 4), , drop = FALSE], TRUE), 9)
})

test_that("the rows' order does not change the median", {
  set.seed(3)
  x <- matrix(stats::rnorm(300), 100)
  for (positive_only in c(FALSE, TRUE)) {
    expect_identical(median_sq(x[100:1, ], positive_only), median_sq(x, positive_only))
    expect_identical(median_sq(x[, 1, drop = FALSE][100:1, , drop = FALSE], positive_only),
                     median_sq(x[, 1, drop = FALSE], positive_only))
  }
})

test_that("bad input is refused with an R error", {
  x <- matrix(stats::rnorm(6), 3)
  refusals <- list(
    list(1:6, FALSE, "double matrix"),
    list(matrix(1:6, 3), FALSE, "double matrix"),
    list(as.numeric(1:6), FALSE, "double matrix"),
    list(array(0, c(2, 2, 2)), FALSE, "double matrix"),
    list(matrix(0, 1, 3), FALSE, "at least two rows"),
    list(matrix(0, 4, 0), FALSE, "at least one column"),
    list(replace(x, 2, NA), FALSE, "finite"),
    list(replace(x, 4, NaN), FALSE, "finite"),
    list(replace(x, 6, -Inf), FALSE, "finite"),
    list(with_edited_dim(x, int_dim_bytes(c(3L, 5L))), FALSE, "malformed matrix"),
    list(with_edited_dim(x, double_dim_bytes(c(3, 2))), FALSE, "malformed matrix"),
    list(x, NA, "TRUE or FALSE"),
    list(x, 1L, "TRUE or FALSE"),
    list(x, c(TRUE, FALSE), "TRUE or FALSE"),
    list(x, "yes", "TRUE or FALSE")
  )
  for (r in refusals) {
    expect_error(.Call(median_sq_distance_cpp, r[[1]], r[[2]]), r[[3]])
  }
})

test_that("one column: the selection among sorted differences gives the brute-force median", {
  # Sizes past the point where the candidates are narrowed in rounds (a few
  # thousand pairs), with ties of every kind: few values, many values,
  # rounded values, a block of equal ones, a far cluster, heavy tails.
  by_outer <- function(v, positive_only) {
    d <- outer(v, v, "-")
    d2 <- d[lower.tri(d)]^2
    if (positive_only) d2 <- d2[d2 > 0]
    if (length(d2) == 0) 0 else upper_median(d2)
  }
  set.seed(24)
  # Under valgrind the reference's own R code takes most of the time; the
  # sizes below 2001 already narrow the candidates in rounds.
  for (n in if (under_valgrind()) c(91, 92, 300, 301, 1000) else c(91, 92, 300, 301, 1000, 2001)) {
    cases <- list(
      normal = stats::rnorm(n),
      "four values" = sample(0:3, n, replace = TRUE),
      "fifty values" = sample(0:50, n, replace = TRUE),
      rounded = round(stats::rnorm(n), 1),
      "half zeros" = c(numeric(n %/% 2), stats::rnorm(n - n %/% 2)),
      "far cluster" = c(stats::rnorm(n - 5, sd = 1e-3), stats::rnorm(5, 100)),
      "heavy tails" = stats::rt(n, df = 1),
      constant = rep(1.5, n))
    for (name in names(cases)) {
      v <- as.double(cases[[name]])
      for (positive_only in c(FALSE, TRUE)) {
        expect_identical(median_sq(matrix(v), positive_only), by_outer(v, positive_only),
                         label = sprintf("%s, n = %d, positive_only = %s", name, n,
                                         positive_only))
      }
    }
  }
})
