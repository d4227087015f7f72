#' Bexil: kernel statistic and test of mutual independence
#'
#' The compiled routines `TmW_Gauss_cpp` and `TmW_Lap_cpp` compute W, n times
#' the V-statistic of the multivariable Hilbert-Schmidt independence criterion
#' with one variable per column of a numeric matrix, with the Gaussian kernel
#' `exp(-d^2)` or the Laplace kernel `1 / (1 + d^2)`.
#'
#' @keywords internal
#' @useDynLib Bexil, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
