#' Kernel test of mutual independence of the columns of a data set
#'
#' `w_test()` tests the hypothesis that the columns of `x` are mutually
#' independent, with the statistic W of [w_stat()] and a p-value from
#' permutations of the rows or from a gamma approximation of the null
#' distribution of W. It returns a test object that prints like the tests of
#' the stats package, and that [plot()][plot.w_test] shows.
#'
#' @section Permutation method:
#' Each replicate permutes the rows of every column but the first, each
#' column independently, and recomputes W. The p-value is
#' \eqn{(1 + \#\{W_b \ge W\}) / (B + 1)}, where replicates equal to W up to a
#' relative difference of `sqrt(.Machine$double.eps)` count as ties: a
#' permutation that leaves W unchanged in exact arithmetic may change its
#' last bits, as the rows come in another order. All permutations are
#' drawn in the calling R session from its random number stream, so
#' [set.seed()] makes the test reproducible, and the p-value is the same
#' whether the replicates run in this session or on workers (`cl`).
#'
#' Each replicate computes W of the permuted data with the same compiled
#' routine as [w_stat()], in memory proportional to the size of `x`.
#'
#' @section Gamma method:
#' The gamma approximation of Pfister, Bühlmann, Schölkopf and Peters (2018):
#' W is taken to follow the gamma distribution whose mean and variance are
#' estimates of those of W under independence, and the p-value is its upper
#' tail at W. It takes one pass over each column's kernel matrix and no
#' random numbers; it needs more than \eqn{4p - 3} rows for \eqn{p} columns.
#' When fewer than two columns vary, W is 0 under any order of the rows and
#' the p-value is 1.
#'
#' @inheritParams w_stat
#' @param x A numeric matrix, or a data frame whose columns are numeric,
#'   integer or logical, with at least two columns and two rows and no
#'   missing or infinite values, as for [w_stat()].
#' @param method `"permutation"` for a permutation test, `"gamma"` for the
#'   gamma approximation of the null distribution of W.
#' @param B The number of permutation replicates.
#' @param cl Where the permutation replicates run: `NULL` in this session, a
#'   number for that many local worker processes, started and stopped by
#'   `w_test()`, or a cluster made by [parallel::makeCluster()], possibly on
#'   several machines, each of which needs the same version of Bexil
#'   installed. The same seed gives the same p-value in all three cases.
#' @param progress Whether to show a progress bar (on the standard error
#'   stream) while the permutation replicates run.
#' @return An object of class `c("w_test", "htest")`, a list with
#'   \item{statistic}{W, named `"W"`.}
#'   \item{parameter}{For the permutation method the number of replicates
#'     `B`; for the gamma method the `shape` and `scale` of the gamma
#'     distribution (`NA` when fewer than two columns vary).}
#'   \item{p.value}{The p-value.}
#'   \item{method}{A description of the test.}
#'   \item{data.name}{The expression given as `x`.}
#'   \item{alternative}{The alternative hypothesis, in words.}
#'   \item{replicates}{For the permutation method, the `B` replicates of W.}
#'   \item{kernel, standardize}{The arguments of those names.}
#' @references Pfister, N., Bühlmann, P., Schölkopf, B. and Peters, J. (2018).
#'   Kernel-based tests for joint independence. *Journal of the Royal
#'   Statistical Society: Series B*, 80(1), 5--31.
#'   \doi{10.1111/rssb.12235}
#' @seealso [w_stat()] for W alone, [plot.w_test()] for a picture of the
#'   test.
#' @examples
#' # Do the girth, height and volume of black cherry trees depend on one
#' # another? (They do.)
#' set.seed(1)
#' test <- w_test(trees, B = 199)
#' test
#' plot(test)
#'
#' # The gamma approximation needs no replicates.
#' w_test(trees, method = "gamma")
#'
#' # Sepal length and width of iris flowers, without the species column.
#' w_test(iris[, 1:2], method = "gamma", kernel = "laplace")
#'
#' \donttest{
#' # The same replicates, on two local worker processes.
#' set.seed(1)
#' w_test(trees, B = 199, cl = 2)$p.value == test$p.value
#' }
#' @export
w_test <- function(x, kernel = c("gaussian", "laplace"),
                   method = c("permutation", "gamma"), B = 999,
                   standardize = TRUE, cl = NULL, progress = interactive()) {
  call <- sys.call()
  data_name <- paste(deparse(substitute(x), width.cutoff = 500L),
                     collapse = " ")
  kernel <- match.arg(kernel)
  method <- match.arg(method)
  check_flag(standardize, "standardize", call)
  check_flag(progress, "progress", call)
  cl <- check_cluster(cl, call)
  if (method == "permutation") B <- check_count(B, "B", call)
  x <- column_matrix(x, call)
  if (ncol(x) < 2) {
    abort(sprintf(
      "x has %d column; a test of mutual independence needs at least two.",
      ncol(x)), call)
  }
  if (standardize) x <- standardize_columns(x)

  w <- routine_w(x, kernel)
  kernel_name <- c(gaussian = "Gaussian", laplace = "Laplace")[[kernel]]
  result <- list(statistic = c(W = w), data.name = data_name,
                 alternative = "the columns are not mutually independent",
                 kernel = kernel, standardize = standardize)

  if (method == "permutation") {
    replicates <- permutation_replicates(x, kernel, B, cl, progress, call)
    ties <- sqrt(.Machine$double.eps) * max(1, abs(w))
    result$p.value <- (1 + sum(replicates >= w - ties)) / (B + 1)
    result$parameter <- c(B = B)
    result$replicates <- replicates
    result$method <- sprintf(
      "Permutation test of mutual independence of the columns (%s kernel)",
      kernel_name)
  } else {
    null <- gamma_null(x, w, kernel, call)
    result$p.value <- null$p.value
    result$parameter <- null$parameter
    result$method <- sprintf(paste(
      "Kernel test of mutual independence of the columns with the gamma",
      "approximation (%s kernel)"), kernel_name)
  }
  order <- c("statistic", "parameter", "p.value", "method", "data.name",
             "alternative", "replicates", "kernel", "standardize")
  structure(result[intersect(order, names(result))],
            class = c("w_test", "htest"))
}
