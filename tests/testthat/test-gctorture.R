# Under gctorture R collects garbage at every allocation, so an R object that
# the routines use without holding it protected is freed and reused at once.
# Every path through the routines runs so, with both kernels: results must
# not change and each refusal must keep its message.
entry_routines <- list(gaussian = Bexil:::TmW_Gauss_cpp, laplace = Bexil:::TmW_Lap_cpp)

# dim<- keeps an ALTREP sequence compact where array() would expand it.
with_dim <- function(x, dim) {
  dim(x) <- dim
  x
}

call_under_gctorture <- function(routine, x, warn = 0) {
  old <- options(warn = warn)
  on.exit(options(old))
  gctorture(TRUE)
  on.exit(gctorture(FALSE), add = TRUE)
  tryCatch(.Call(routine, x), error = function(e) e)
}

test_that("every accepted type of matrix gives under gctorture the W it gives without", {
  skip_gctorture_under_valgrind()
  values <- c(0.5, -1.25, 3, 2, 0, -0.75, 1.5, 4, -2, 0.25, 1, 3.5)
  plain <- matrix(values, 4, 3)
  integers <- matrix(as.integer(round(values * 4)), 4, 3)
  matrices <- list(
    double = plain,
    integer = integers,
    logical = matrix(values > 0.6, 4, 3),
    raw = matrix(as.raw(integers %% 256L), 4, 3),
    "complex without imaginary parts" = matrix(complex(real = values), 4, 3),
    "ALTREP sequence" = with_dim(seq_len(1000), c(250L, 4L)),
    "with NaN, NA and infinities" = matrix(c(NaN, NA, Inf, -Inf, values[-(1:4)]), 4, 3))
  for (what in names(matrices)) {
    x <- matrices[[what]]
    as_double <- matrix(as.double(x), nrow(x), ncol(x))
    for (kernel in names(entry_routines)) {
      routine <- entry_routines[[kernel]]
      expect_identical(call_under_gctorture(routine, x), .Call(routine, as_double),
                       info = paste(what, kernel))
    }
  }
})

test_that("every refusal keeps its message under gctorture", {
  skip_gctorture_under_valgrind()
  refusals <- list(
    list(what = "a vector", x = as.double(1:6), message = "^Not a matrix\\.$"),
    list(what = "a three-way array", x = array(as.double(1:8), c(2, 2, 2)),
         message = "^Not a matrix\\.$"),
    list(what = "a \"dim\" that disagrees with the length",
         x = with_unchecked_attributes(as.double(1:6), dim = c(4L, 2L)),
         message = "^malformed matrix: "),
    list(what = "a character matrix", x = matrix(letters[1:6], 2),
         message = "^Not compatible with requested type: \\[type=character; target=double\\]\\.$"),
    list(what = "more elements than Armadillo indexes", x = with_dim(seq_len(6e9), c(3L, 2e9L)),
         message = "requested size is too large"),
    list(what = "complex values under warn = 2",
         x = matrix(complex(real = 1:6, imaginary = 1), 2), warn = 2,
         message = "imaginary parts discarded in coercion"))
  if (allocation_must_fail(65535 * 65536 * 8)) {
    refusals <- c(refusals, list(list(
      what = "a data matrix larger than the machine's memory",
      x = with_dim(seq_len(65535 * 65536), c(65535L, 65536L)), message = "^std::bad_alloc$")))
  }
  for (case in refusals) {
    for (kernel in names(entry_routines)) {
      outcome <- call_under_gctorture(entry_routines[[kernel]], case$x,
                                      if (is.null(case$warn)) 0 else case$warn)
      expect_s3_class(outcome, "error")
      expect_match(conditionMessage(outcome), case$message, info = paste(case$what, kernel))
    }
  }
})
