#' Kernel test of mutual independence of variables
#'
#' `w_test()` tests the hypothesis that several variables observed on the
#' same rows (the columns of a matrix or data frame, the elements of a list,
#' `x` and `y`, or the terms of a formula) are mutually independent, with the statistic W of
#' [w_stat()] and a p-value from permutations of the rows or from a gamma
#' approximation of the null distribution of W. It returns a test object
#' that prints like the tests of the stats package, and that
#' [plot()][plot.w_test] shows.
#'
#' @section Permutation method:
#' Each replicate permutes the rows of every variable but the first, each
#' variable by its own permutation (all columns of a variable together), and
#' recomputes W. The p-value is
#' \eqn{(1 + \#\{W_b \ge W\}) / (B + 1)}{(1 + #{W_b >= W}) / (B + 1)}, where
#' replicates equal to W up to a relative difference of
#' `sqrt(.Machine$double.eps)` count as ties: a permutation that leaves W
#' unchanged in exact arithmetic may change its last bits. All permutations
#' are drawn in the calling R session from its random number stream, so
#' [set.seed()] makes the test reproducible, and the replicates and the
#' p-value are the same for any number of threads and whether the replicates
#' run here or on workers (`cl`).
#'
#' The replicates run in compiled code on `threads` threads, in memory
#' proportional to the size of the data: a replicate only needs the products
#' of the kernels over the pairs of rows, since the row sums of each kernel
#' are those of the data, permuted. The permutation test holds its level at
#' any number of rows and variables.
#'
#' @section Gamma method:
#' The gamma approximation of Pfister, Bühlmann, Schölkopf and Peters (2018):
#' W is taken to follow the gamma distribution whose mean and variance are
#' estimates of those of W under independence, and the p-value is its upper
#' tail at W. Each variable's kernel averages come out of the same pass over
#' the pairs of rows as W, so the p-value costs one W; there are no random
#' numbers. It needs more than \eqn{4d - 3} rows for \eqn{d} variables.
#' Variables that never vary carry no information: they are left out of the
#' moments (they do not change W), and when fewer than two variables vary, W
#' is 0 under any order of the rows and the p-value is 1.
#'
#' The approximation is liberal, and badly so with few rows for the number
#' of variables. Rejection rates at the nominal 5% level on independent
#' normal variables (one column each, default bandwidth, 2000 data sets per
#' cell; a permutation test holds its level by construction):
#'
#' | rows \eqn{n} | \eqn{d = 2} | \eqn{d = 3} | \eqn{d = 5} | \eqn{d = 10} |
#' |---:|---:|---:|---:|---:|
#' | 10 | 7.5% | 49.3% | | |
#' | 20 | 5.8% | 14.4% | 53.2% | |
#' | 30 | 5.2% | 9.2% | 38.0% | |
#' | 50 | 4.9% | 8.2% | 21.3% | 45.0% |
#' | 100 | 5.2% | 5.7% | 12.7% | 35.2% |
#' | 200 | 4.8% | 6.5% | 8.3% | 22.9% |
#' | 500 | 4.8% | 5.7% | 6.9% | 12.2% |
#'
#' (Blank cells have too few rows for the approximation; `Rscript
#' bench/gamma_level.R` repeats the measurement.) `w_test()` warns where the
#' measured rate exceeded 7.5%: with fewer than \eqn{10 d^2}{10 d^2} rows
#' for \eqn{d \ge 3}{d >= 3} variables, and with 10 rows or fewer for two.
#' Use `method = "permutation"` there.
#'
#' @section Categorical variables, formula and missing values:
#' As for [w_stat()] (see its sections): factors and character columns are
#' categories with the discrete kernel (1 for two rows in the same category,
#' 0 otherwise), `kernel` may name one kernel per variable, a Gram matrix
#' made by [gram()] may be a variable, `x` may be a formula with `data`,
#' `subset` and `na.action`, and `na.action = na.omit` drops rows with
#' missing values (the default, `na.fail`, refuses them, since whether a
#' value is missing may depend on the other variables).
#'
#' Logical columns stay numbers, 0 and 1: W of existing data does not
#' change, and for a variable of two values the Gaussian kernel is as
#' characteristic as the discrete one, so the test is consistent against any
#' dependence either way (W differs: exp(-1) instead of 0 between the two
#' values at the median-heuristic bandwidth). `kernel = "discrete"` makes
#' them categories.
#'
#' A category makes rows in different levels entirely unlike, so a factor of
#' many levels carries much information per row: with few rows per level
#' every variable seems to depend on it in the sample, W grows, and so do
#' its replicates; the test stays valid but loses power. Merge rare levels
#' first.
#'
#' A permutation replicate compares the categories of the permuted rows, and
#' the gamma approximation uses every variable's own kernel averages, so both
#' methods work as for numbers. Rejection rates at the 5% level (1000 data
#' sets per row, B = 199; `Rscript bench/categorical.R` repeats them):
#'
#' | data | rows | permutation | gamma |
#' |---|---:|---:|---:|
#' | independent: normal x, 4-level f, 2-level g | 30 | 4.6% | 9.3% |
#' | | 100 | 5.3% | 6.7% |
#' | independent: 4-level f, 3-level g | 30 | 4.9% | 5.0% |
#' | | 100 | 5.7% | 6.5% |
#' | spread (not mean) of x set by a 4-level f | 30 | 36.7% | 41.9% |
#' | | 60 | 76.5% | 78.3% |
#' | | 120 | 98.1% | 99.2% |
#'
#' @inheritParams w_stat
#' @param x The data, as for [w_stat()]: a matrix or data frame (each column
#'   a variable), a list of variables, with `y` the first variable, or a
#'   formula. At least two variables and two rows, no infinite values.
#' @param method `"permutation"` for a permutation test, `"gamma"` for the
#'   gamma approximation of the null distribution of W.
#' @param B The number of permutation replicates.
#' @param cl Where the permutation replicates run: `NULL` in this session, on
#'   `threads` threads; a number for that many local worker processes,
#'   started and stopped by `w_test()`, each on its share of the threads; or
#'   a cluster made by [parallel::makeCluster()], possibly on several
#'   machines, each worker on as many threads as its own machine's default.
#'   Every worker needs the same version of Bexil; workers that `w_test()`
#'   starts load the copy loaded in this session. The same seed gives the
#'   same p-value in all cases. Since the replicates already run on every
#'   core of this machine, local workers only add the cost of starting them
#'   (about a second each): `cl` pays only for a cluster of several
#'   machines and replicates that take minutes.
#' @param progress Whether to show a progress bar (on the standard error
#'   stream) while the permutation replicates run.
#' @return An object of class `c("w_test", "htest")`, a list with
#'   \item{statistic}{W, named `"W"`.}
#'   \item{parameter}{For the permutation method the number of replicates
#'     `B`; for the gamma method the `shape` and `scale` of the gamma
#'     distribution (`NA` when fewer than two variables vary).}
#'   \item{p.value}{The p-value.}
#'   \item{method}{A description of the test.}
#'   \item{data.name}{The expressions given as `x` (and `y`).}
#'   \item{alternative}{The alternative hypothesis, in words.}
#'   \item{replicates}{For the permutation method, the `B` replicates of W.}
#'   \item{variables}{The number of columns of each variable, named after
#'     the variables.}
#'   \item{bandwidth}{The bandwidth of each variable, named after the
#'     variables; `NA` for variables without numeric columns.}
#'   \item{kernel}{The kernel of each variable, named after the variables:
#'     `"gaussian"`, `"laplace"`, `"discrete"`, `"gaussian and discrete"`
#'     (numeric and categorical columns), ..., or `"gram"`.}
#'   \item{standardize}{The argument of that name.}
#'   \item{rows}{The number of rows `used` and of rows with missing values
#'     that `na.action` `dropped`.}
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
#' # Does (girth, height) depend on volume? Two variables, of two columns
#' # and of one.
#' w_test(trees[, c("Girth", "Height")], trees$Volume, method = "gamma")
#'
#' # y depends on the product of x1 and x2 only, not on either alone.
#' set.seed(2)
#' x <- matrix(rnorm(300), ncol = 2)
#' y <- x[, 1] * x[, 2] + rnorm(150, sd = 0.5)
#' w_test(x, y, B = 199)
#'
#' # Sepal length and width of iris flowers, with the kernel 1 / (1 + d^2).
#' w_test(iris[, 1:2], method = "gamma", kernel = "laplace")
#'
#' # The four measurements and the species of iris flowers: Species is a
#' # category, with the discrete kernel.
#' w_test(iris, B = 199)
#'
#' # Does the number of breaks of wool depend on the tension and the wool
#' # type? A formula: breaks against the variable (wool, tension).
#' w_test(breaks ~ wool + tension, data = warpbreaks, B = 199)
#' # The three as mutually independent variables, only for tension "L".
#' w_test(~ breaks + wool + tension, data = warpbreaks, subset = tension != "L",
#'        method = "gamma")
#'
#' # Missing values: refused by default, dropped on request.
#' w_test(airquality, na.action = na.omit, method = "gamma")
#' @export
w_test <- function(x, y = NULL, kernel = c("gaussian", "laplace"),
                   method = c("permutation", "gamma"), B = 999,
                   bandwidth = "median", standardize = TRUE, cl = NULL,
                   threads = default_threads(), progress = interactive(),
                   data, subset, na.action = na.fail) {
  call <- sys.call()
  given <- given_data(x, y, match.call(), parent.frame(), call)
  method <- match.arg(method)
  check_flag(standardize, "standardize", call)
  check_flag(progress, "progress", call)
  threads <- check_count(threads, "threads", call)
  cl <- check_cluster(cl, call)
  if (method == "permutation") B <- check_count(B, "B", call)
  na_action <- check_na_action(na.action, call)
  variables <- as_variables(given$x, given$y, given$labels[1],
                            given$labels[2], na_action, call)
  by_column <- variables$by_column
  if (length(variables$sizes) < 2) {
    abort(sprintf(paste(
      "%s; a test of mutual independence needs at least two variables."),
      if (by_column) "x has 1 column"
      else if (inherits(x, "formula")) "the formula has 1 variable"
      else "x holds 1 variable"), call)
  }
  prepared <- prepare_variables(variables, kernel, bandwidth, standardize,
                                call)

  subject <- if (by_column) "the columns" else "the variables"
  result <- list(data.name = if (is.null(given$y)) given$labels[1] else
                   paste(given$labels[1], "and", given$labels[2]),
                 alternative = paste(subject, "are not mutually independent"),
                 variables = stats::setNames(prepared$sizes, prepared$names),
                 bandwidth = prepared$bandwidth, kernel = prepared$kernel,
                 standardize = standardize, rows = prepared$rows)

  if (method == "permutation") {
    pass <- engine_pass(prepared, FALSE, TRUE, threads)
    w <- variables_w(prepared, threads, pass)
    replicates <- permutation_replicates(prepared, pass$base, B, cl,
                                         threads, progress, call)
    ties <- sqrt(.Machine$double.eps) * max(1, abs(w))
    result$p.value <- (1 + sum(replicates >= w - ties)) / (B + 1)
    result$parameter <- c(B = B)
    result$replicates <- replicates
    result$method <- sprintf(
      "Permutation test of mutual independence of %s (%s)", subject,
      kernel_title(prepared))
  } else {
    null <- gamma_null(prepared, threads, call)
    w <- null$w
    result$p.value <- null$p.value
    result$parameter <- null$parameter
    result$method <- sprintf(paste(
      "Kernel test of mutual independence of %s with the gamma",
      "approximation (%s)"), subject, kernel_title(prepared))
  }
  result$statistic <- c(W = w)
  order <- c("statistic", "parameter", "p.value", "method", "data.name",
             "alternative", "replicates", "variables", "bandwidth", "kernel",
             "standardize", "rows")
  structure(result[order[order %in% names(result)]],
            class = c("w_test", "htest"))
}

# "Gaussian kernel, median-heuristic bandwidths", "Gaussian and discrete
# kernels, ...": the kernels of the variables, in the order they come.
kernel_title <- function(prepared) {
  parts <- unique(unlist(strsplit(prepared$kernel, " and ", fixed = TRUE)))
  display <- c(gaussian = "Gaussian", laplace = "Laplace",
               discrete = "discrete", gram = "given Gram matrix")[parts]
  listed <- if (length(display) < 3) paste(display, collapse = " and ") else
    paste(paste(display[-length(display)], collapse = ", "), "and",
          display[length(display)])
  kernels <- sprintf("%s kernel%s", listed, if (length(parts) > 1) "s" else "")
  if (all(is.na(prepared$bandwidth))) return(kernels)
  paste0(kernels, ", ", if (prepared$median) "median-heuristic bandwidths"
         else "given bandwidths")
}
