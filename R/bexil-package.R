#' Bexil: kernel statistic and test of mutual independence
#'
#' The compiled routines `TmW_Gauss_cpp` and `TmW_Lap_cpp` compute W, n times
#' the V-statistic of the multivariable Hilbert-Schmidt independence criterion
#' with one variable per column of a numeric matrix, with the Gaussian kernel
#' `exp(-d^2)` or the Laplace kernel `1 / (1 + d^2)`.
#'
#' [w_stat()] computes W for a matrix or a data frame, and [w_test()] tests
#' whether its columns are mutually independent, by permutations or by a
#' gamma approximation; [plot()][plot.w_test] shows the test.
#'
#' @keywords internal
#' @useDynLib Bexil, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
