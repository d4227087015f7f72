#' Kernel statistic of mutual independence of the columns of a data set
#'
#' `w_stat()` computes W, `n` times the V-statistic of the multivariable
#' Hilbert-Schmidt independence criterion (dHSIC) with one variable per column
#' of `x`. W is never far below 0 and has no fixed upper bound: under mutual
#' independence it stays of order 1 whatever the number of rows (about 0.5 to
#' 1 for standardized columns), while under dependence it grows in proportion
#' to the number of rows. Whether a W is large is therefore a question for
#' [w_test()], which turns it into a p-value.
#'
#' With \eqn{K_l(j, k)} the kernel of column \eqn{l} between rows \eqn{j} and
#' \eqn{k}, and all means over \eqn{j, k = 1, \dots, n},
#' \deqn{W = n \left(\mathrm{mean}_{j,k} \prod_l K_l(j, k) - \frac{2}{n}
#'   \sum_j \prod_l \mathrm{mean}_k K_l(j, k) +
#'   \prod_l \mathrm{mean}_{j,k} K_l(j, k)\right).}{W = n * (mean over j, k of
#'   prod_l K_l(j, k) - (2/n) * sum over j of prod_l (mean over k of K_l(j, k))
#'   + prod_l (mean over j, k of K_l(j, k))).}
#' The kernels act on the difference \eqn{d} of two values of one column: the
#' Gaussian kernel is \eqn{\exp(-d^2)}{exp(-d^2)}, and the kernel named
#' `"laplace"` is \eqn{1 / (1 + d^2)}{1 / (1 + d^2)}, the Fourier transform of
#' the Laplace density (not \eqn{\exp(-|d|)}{exp(-|d|)}, which some texts call
#' the Laplace kernel).
#'
#' @param x A numeric matrix, or a data frame whose columns are numeric,
#'   integer or logical (logical values count as 0 and 1). It must have at
#'   least two rows and no missing or infinite values: drop incomplete rows
#'   first, e.g. with [stats::na.omit()].
#' @param kernel The kernel applied within each column: `"gaussian"` for
#'   \eqn{\exp(-d^2)}, `"laplace"` for \eqn{1 / (1 + d^2)}.
#' @param standardize If `TRUE`, every column is centred by its mean and
#'   divided by its standard deviation ([stats::sd()], as [scale()] does)
#'   before W is computed, so that W does not depend on the units of the
#'   columns; a constant column is only centred. If `FALSE`, `x` is used as
#'   it is.
#' @return W, a single number.
#' @seealso [w_test()] for a test of mutual independence based on W.
#' @examples
#' # The girth, height and volume of 31 black cherry trees depend on one
#' # another ...
#' w_stat(trees)
#' # ... and much less so once the rows of each column are shuffled apart.
#' set.seed(1)
#' w_stat(data.frame(lapply(trees, sample)))
#'
#' w_stat(trees, kernel = "laplace")
#'
#' # W does not depend on units: volume in cubic metres instead of cubic feet.
#' metric <- transform(trees, Volume = Volume * 0.0283168)
#' all.equal(w_stat(metric), w_stat(trees))
#' @export
w_stat <- function(x, kernel = c("gaussian", "laplace"), standardize = TRUE) {
  call <- sys.call()
  kernel <- match.arg(kernel)
  check_flag(standardize, "standardize", call)
  x <- column_matrix(x, call)
  if (standardize) x <- standardize_columns(x)
  routine_w(x, kernel)
}
