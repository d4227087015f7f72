#' Bexil: kernel statistic and test of mutual independence
#'
#' [w_stat()] computes W, a kernel measure of how far the columns of a data
#' set are from mutual independence (n times the V-statistic of the
#' multivariable Hilbert-Schmidt independence criterion), and [w_test()]
#' tests whether they are mutually independent, by permutations or by a gamma
#' approximation; [plot()][plot.w_test] shows the test. Three kernels are
#' offered for numbers: the Gaussian kernel `exp(-d^2)`, `exp(-|d|)` (named
#' `"exponential"`) and `1 / (1 + d^2)` (named `"laplace"`); categories (factors, character columns) take the
#' discrete kernel, and [gram()] makes any kernel matrix a variable. Both
#' functions also take a formula, with `data`, `subset` and `na.action`.
#'
#' Start with [w_test()], whose help page describes both methods and every
#' argument; [w_stat()] describes W, its kernels, bandwidths and size.
#'
#' The compiled routines behind W, `TmW_Gauss_cpp` and `TmW_Lap_cpp`, can
#' also be called through `.Call` with a numeric matrix (double, integer,
#' logical, complex or raw), one column per variable at bandwidth 1, and
#' return `list(W = <double>)`: `.Call(Bexil:::TmW_Gauss_cpp, x)$W`. They
#' check nothing but the matrix itself; missing and infinite values follow
#' IEEE arithmetic.
#'
#' @examples
#' # Do the girth, height and volume of black cherry trees depend on one
#' # another?
#' w_stat(trees)
#' set.seed(1)
#' test <- w_test(trees, B = 199)
#' test
#' plot(test)
#'
#' # The routine behind W, on standardized columns at bandwidth 1.
#' .Call(Bexil:::TmW_Gauss_cpp, scale(as.matrix(trees)))$W
#'
#' @keywords internal
#' @useDynLib Bexil, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats na.fail
"_PACKAGE"
