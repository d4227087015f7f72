#' Bexil: kernel statistic and test of mutual independence
#'
#' [w_stat()] computes W, a kernel measure of how far the columns of a data
#' set are from mutual independence (n times the V-statistic of the
#' multivariable Hilbert-Schmidt independence criterion), and [w_test()]
#' tests whether they are mutually independent, by permutations or by a gamma
#' approximation; [plot()][plot.w_test] shows the test. Both kernels are
#' offered for numbers: the Gaussian kernel `exp(-d^2)` and `1 / (1 + d^2)`
#' (named `"laplace"`); categories (factors, character columns) take the
#' discrete kernel, and [gram()] makes any kernel matrix a variable. Both
#' functions also take a formula, with `data`, `subset` and `na.action`.
#'
#' The compiled routines behind W, `TmW_Gauss_cpp` and `TmW_Lap_cpp`, can
#' also be called through `.Call` with a numeric matrix; see the README.
#'
#' @keywords internal
#' @useDynLib Bexil, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats na.fail
"_PACKAGE"
