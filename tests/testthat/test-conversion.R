test_that("objects without a two-element dim are not matrices", {
  not_matrices <- list(
    vector = c(1, 2, 3),
    null = NULL,
    data_frame = data.frame(a = 1:2, b = 3:4),
    array_3d = array(1, c(2, 2, 2)),
    character_vector = c("a", "b"),
    function_ = function() 1
  )
  for (name in names(not_matrices)) {
    for (routine in routines) {
      expect_error(routine(not_matrices[[name]]), "^Not a matrix\\.$", info = name)
    }
  }
})

test_that("types that can't become double are refused with R's type name", {
  refused <- list(
    character = matrix(c("1", "2"), 1),
    list = matrix(list(1, 2, 3, 4), 2),
    expression = structure(expression(1, 2), dim = c(1L, 2L))
  )
  for (type in names(refused)) {
    message <- sprintf("Not compatible with requested type: [type=%s; target=double].", type)
    for (routine in routines) {
      expect_error(routine(refused[[type]]), message, fixed = TRUE, info = type)
    }
  }
})

test_that("an object over Armadillo's size limit is refused for its size", {
  # a compact sequence carries 2^32 elements without storing them
  huge <- 1:(2^32)
  dim(huge) <- c(65536L, 65536L)
  for (routine in routines) {
    expect_error(routine(huge),
                 "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD",
                 fixed = TRUE)
  }
})

test_that("a dim that disagrees with the length is refused before anything is copied", {
  x <- matrix(as.double(1:6), 2, 3)
  malformed <- list(
    "2 x 4" = int_dim_bytes(c(2, 4)),          # claims more elements than stored
    "2 x 2" = int_dim_bytes(c(2, 2)),          # claims fewer: the copy would overrun
    "-2 x -3" = int_dim_bytes(c(-2, -3)),      # product matches, counts don't
    "NA x 3" = int_dim_bytes(c(NA, 3)),
    "of type double" = double_dim_bytes(c(2, 3))
  )
  for (shown in names(malformed)) {
    bad <- with_edited_dim(x, malformed[[shown]])
    for (routine in routines) {
      expect_error(routine(bad), sprintf("(%s) does not describe its 6 elements", shown),
                   fixed = TRUE, info = shown)
    }
  }
  same <- with_edited_dim(x, int_dim_bytes(c(3, 2)))
  expect_identical(w_gauss(same), w_gauss(matrix(as.double(1:6), 3, 2)))
})

test_that("every accepted storage type gives the W of its double values", {
  values <- c(1, 0, 3, 1, 2, 0)
  as_double <- matrix(values, 3)
  accepted <- list(
    integer = matrix(as.integer(values), 3),
    logical = matrix(values != 0, 3),
    raw = matrix(as.raw(values), 3),
    complex = matrix(complex(real = values, imaginary = 0), 3),
    altrep_sequence = structure(1:6, dim = c(3L, 2L))
  )
  expected <- list(integer = as_double, logical = matrix(as.double(values != 0), 3),
                   raw = as_double, complex = as_double,
                   altrep_sequence = matrix(as.double(1:6), 3))
  for (type in names(accepted)) {
    for (kernel in names(routines)) {
      expect_identical(routines[[kernel]](accepted[[type]]),
                       routines[[kernel]](expected[[type]]), info = paste(type, kernel))
    }
  }
})

test_that("complex values keep their real parts, with R's warning", {
  z <- matrix(complex(real = c(1, 2, 4, 0), imaginary = 1), 2)
  expect_warning(w <- w_lap(z), "imaginary parts discarded")
  expect_identical(w, w_lap(matrix(c(1, 2, 4, 0), 2)))
})

test_that("NA and NaN reach the statistic as they are", {
  # a single row is never compared with itself, so W is exactly zero
  for (v in list(NA, NA_integer_, NaN, Inf)) {
    expect_identical(w_gauss(matrix(v, 1, 3)), 0)
  }
  expect_true(is.na(w_lap(matrix(c(1, NA_integer_, 3, 4), 2))))
  expect_true(is.na(w_lap(matrix(c(1, NaN, 3, 4), 2))))
})

test_that("the argument is left unchanged and only its values matter", {
  x <- matrix(c(0.5, 2, -1, 3, 0.25, 1), 3,
              dimnames = list(c("a", "b", "c"), c("u", "v")))
  class(x) <- c("special", class(x))
  attr(x, "note") <- "kept"
  before <- x
  plain <- unclass(x)
  attributes(plain) <- list(dim = dim(x))
  for (routine in routines) {
    expect_identical(routine(x), routine(plain))
  }
  expect_identical(x, before)
})

test_that("the result is a list holding one double named W, nothing more", {
  for (routine in list(TmW_Gauss_cpp, TmW_Lap_cpp)) {
    result <- .Call(routine, diag(3))
    expect_identical(attributes(result), list(names = "W"))
    expect_type(result, "list")
    expect_length(result, 1)
    expect_type(result$W, "double")
    expect_length(result$W, 1)
    expect_null(attributes(result$W))
  }
})

test_that("the protection stack is left as found, after success and refusal", {
  for (name in c("TmW_Gauss_cpp", "TmW_Lap_cpp")) {
    for (arg in list(diag(3), matrix(1:4, 2), 1:3, matrix("a"))) {
      expect_protect_balanced(eval(call(".Call", name, arg, PACKAGE = "Bexil")))
    }
  }
})
