# Objects that no R function would build but a caller can still hand over
# (see helper-unchecked-attributes.R). Each is refused with the error that
# names its fault, and the routines read nothing that the object does not
# hold.
entry_routines <- list(gaussian = Bexil:::TmW_Gauss_cpp, laplace = Bexil:::TmW_Lap_cpp)

two_bindings <- function() list2env(list(a = 1, b = 2), parent = emptyenv())

hostile_objects <- list(
  list(what = "a \"dim\" that is a long vector",
       x = with_unchecked_attributes(as.double(1:6), dim = seq_len(3e9)),
       message = "^Not a matrix\\.$"),
  list(what = "a \"dim\" of three integers",
       x = with_unchecked_attributes(as.double(1:6), dim = c(1L, 2L, 3L)),
       message = "^Not a matrix\\.$"),
  list(what = "a \"dim\" whose product exceeds the length",
       x = with_unchecked_attributes(as.double(1:6), dim = c(3L, 4L)),
       message = "^malformed matrix: .*\\(3 x 4\\) does not describe its 6 elements"),
  list(what = "a \"dim\" whose product is below the length",
       x = with_unchecked_attributes(1:6, dim = c(1L, 2L)),
       message = "^malformed matrix: .*\\(1 x 2\\) does not describe its 6 elements"),
  list(what = "a \"dim\" whose product overflows 32 bits",
       x = with_unchecked_attributes(raw(0), dim = c(65536L, 65536L)),
       message = "^malformed matrix: .*\\(65536 x 65536\\)"),
  list(what = "a negative \"dim\" whose product is the length",
       x = with_unchecked_attributes(as.double(1:6), dim = c(-2L, -3L)),
       message = "^malformed matrix: .*\\(-2 x -3\\)"),
  list(what = "a \"dim\" holding NA",
       x = with_unchecked_attributes(logical(0), dim = c(NA, 0L)),
       message = "^malformed matrix: .*\\(NA x 0\\)"),
  list(what = "a double \"dim\"",
       x = with_unchecked_attributes(as.double(1:6), dim = c(2, 3)),
       message = "^malformed matrix: .*\\(of type double\\)"),
  list(what = "a \"dim\" that is an environment of two bindings",
       x = with_unchecked_attributes(as.double(1:6), dim = two_bindings()),
       message = "^malformed matrix: .*\\(of type environment\\)"),
  list(what = "an ALTREP sequence shorter than its \"dim\"",
       x = with_unchecked_attributes(seq_len(1e5), dim = c(1000L, 1000L)),
       message = "^malformed matrix: .*\\(1000 x 1000\\) does not describe its 100000 elements"),
  list(what = "an environment whose \"dim\" matches its length",
       x = with_unchecked_attributes(two_bindings(), dim = c(1L, 2L)),
       message = "^Not compatible with requested type: \\[type=environment; target=double\\]\\.$"),
  list(what = "a closure with a \"dim\"",
       x = with_unchecked_attributes(function(x) x, dim = c(1L, 1L)),
       message = "^Not compatible with requested type: \\[type=closure; target=double\\]\\.$"))

test_that("objects with a \"dim\" no R function would make are refused with their fault", {
  for (case in hostile_objects) {
    for (kernel in names(entry_routines)) {
      expect_error(.Call(entry_routines[[kernel]], case$x), case$message,
                   info = paste(case$what, kernel))
    }
  }
})
