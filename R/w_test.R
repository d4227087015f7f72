#' Kernel test of mutual independence of variables
#'
#' `w_test()` tests the hypothesis that several variables observed on the
#' same rows (the columns of a matrix or data frame, the elements of a list,
#' or `x` and `y`) are mutually independent, with the statistic W of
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
#' W is taken to follow the gamma distribution with the mean and the
#' variance of W over the permutations of the rows, the null distribution
#' that the permutation test samples (shape \eqn{\mu^2 / \sigma^2}{mean^2 /
#' variance}, scale \eqn{\sigma^2 / \mu}{variance / mean}), and the p-value
#' is its upper tail at W. The two moments are exact, not estimates: when
#' each variable's rows are permuted independently and uniformly, the mean
#' and variance of W are sums over the ways in which the indices of the
#' double sums defining W coincide, each a product over the variables of a
#' polynomial in \eqn{n} and three averages of the variable's kernel matrix
#' (its mean, the mean of its square and the mean of its squared row means).
#' Those averages come out of the same pass over the pairs of rows as W, so
#' the p-value costs one W; there are no random numbers. The moments are
#' computed in double precision, or in double-double where the variance, a
#' difference of nearly equal terms, would lose too many digits (many rows).
#' Approximating the null distribution of W by a gamma distribution is the
#' idea of Pfister, Bühlmann, Schölkopf and Peters (2018); their moments,
#' asymptotic estimates, are not used: for many variables their variance is
#' too small by orders of magnitude.
#'
#' With fewer than \eqn{4d} rows for \eqn{d} variables the null
#' distribution of W is too discrete and too skewed for two moments (at 14
#' rows for 5 variables, 7.2% and 2.3% rejections at the 5% and 1% levels),
#' and the gamma method refuses: use `method = "permutation"`. A kernel so flat (a bandwidth so far above the
#' spread of the values) that its averages no longer tell its rows apart is
#' refused as well. Variables that never vary carry no information: they are
#' left out (they change neither W nor its null distribution). When fewer
#' than two variables vary, the null distribution is a point mass at W and
#' the p-value is 1. So it is, with a warning, when no permutation moves W
#' beyond its rounding: the product of the kernels then vanishes off the
#' diagonal (as for 50 standard normal variables at their default
#' bandwidths, where it averages about \eqn{10^{-18}}{1e-18}) and W does not
#' see the data; larger bandwidths or fewer variables let it.
#'
#' Rejection rates (%) on independent variables at the 5% and the 1% levels,
#' each cell the range over eight settings: normal and t (3 degrees of
#' freedom) variables, the Gaussian and the Laplace kernel, variables of one
#' and of two columns, default bandwidths; 2000 data sets per setting (500
#' from 200 rows on, where one standard error is 1 point at 5% and 0.45 at
#' 1%, against 0.49 and 0.22 below):
#'
#' | rows \eqn{n} | \eqn{d = 2} | \eqn{d = 3} | \eqn{d = 5} | \eqn{d = 10} |
#' |---:|---:|---:|---:|---:|
#' | 8 | 5.3–7.3 / 0.8–1.8 | | | |
#' | 12 | 4.8–6.3 / 0.9–1.8 | 5.3–6.1 / 1.5–2.2 | | |
#' | 20 | 4.7–6.2 / 0.8–2.1 | 5.3–6.3 / 1.1–2.2 | 5.1–6.3 / 1.4–2.2 | |
#' | 30 | 4.6–6.2 / 1.0–2.0 | 5.0–6.3 / 1.3–2.0 | 4.9–6.6 / 1.1–2.0 | |
#' | 50 | 4.0–5.8 / 1.0–1.7 | 5.1–6.6 / 1.1–1.8 | 5.2–6.2 / 1.3–2.2 | 4.9–6.4 / 1.5–3.0 |
#' | 100 | 5.0–5.9 / 1.2–1.9 | 4.7–6.7 / 1.1–2.1 | 4.6–6.7 / 1.2–1.8 | 4.8–7.0 / 1.5–2.8 |
#' | 200 | 4.6–7.2 / 0.6–2.8 | 4.2–6.8 / 0.6–1.8 | 5.2–7.2 / 1.0–2.4 | 4.6–6.8 / 0.8–2.4 |
#' | 500 | 3.8–8.0 / 0.4–2.4 | 3.8–6.8 / 0.4–1.8 | 5.0–7.2 / 0.8–1.4 | 3.8–6.8 / 0.8–2.2 |
#'
#' (`Rscript bench/gamma_level.R` repeats the measurement; the 8.0 came out
#' at 5.95 with 2000 data sets.) The approximation is slightly liberal: over
#' the whole table it rejected 5.6% of the time at the 5% level and 1.6% at
#' the 1% level, the upper tail of W being a little heavier than the gamma's,
#' most at the 1% level with few rows for many variables (3.4% for 10
#' normal variables and 40 rows). For 20 variables it was conservative
#' (2.5% and 3.4% at the 5% level with 80 and 200 rows). With 50 variables at
#' the default bandwidths the product of the kernels off the diagonal is so
#' small that no permutation moves W beyond its rounding, and the p-value is
#' 1 with a warning, as the permutation test's, whose replicates then all tie
#' with W. Where a p-value near the 1% level decides,
#' `method = "permutation"` holds its level exactly.
#'
#' @inheritParams w_stat
#' @param x The data, as for [w_stat()]: a matrix or data frame (each column
#'   a variable), a list of variables, or with `y` the first variable. At
#'   least two variables and two rows, no missing or infinite values.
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
#'     distribution (`NA` where the null distribution is a point mass).}
#'   \item{p.value}{The p-value.}
#'   \item{method}{A description of the test.}
#'   \item{data.name}{The expressions given as `x` (and `y`).}
#'   \item{alternative}{The alternative hypothesis, in words.}
#'   \item{replicates}{For the permutation method, the `B` replicates of W.}
#'   \item{variables}{The number of columns of each variable, named after
#'     the variables.}
#'   \item{bandwidth}{The bandwidth of each variable, named after the
#'     variables.}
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
#' @export
w_test <- function(x, y = NULL, kernel = c("gaussian", "laplace"),
                   method = c("permutation", "gamma"), B = 999,
                   bandwidth = "median", standardize = TRUE, cl = NULL,
                   threads = default_threads(), progress = interactive()) {
  call <- sys.call()
  labels <- data_labels(substitute(x), substitute(y))
  kernel <- match.arg(kernel)
  method <- match.arg(method)
  check_flag(standardize, "standardize", call)
  check_flag(progress, "progress", call)
  threads <- check_count(threads, "threads", call)
  cl <- check_cluster(cl, call)
  if (method == "permutation") B <- check_count(B, "B", call)
  variables <- as_variables(x, y, labels[1], labels[2], call)
  by_column <- is.null(y) && !(is.list(x) && !is.data.frame(x))
  if (length(variables$sizes) < 2) {
    abort(sprintf(paste(
      "%s; a test of mutual independence needs at least two variables."),
      if (by_column) "x has 1 column" else "x holds 1 variable"), call)
  }
  prepared <- prepare_variables(variables, bandwidth, standardize, call)

  subject <- if (by_column) "the columns" else "the variables"
  kernel_name <- sprintf("%s kernel, %s", c(gaussian = "Gaussian",
                                              laplace = "Laplace")[[kernel]],
                         if (prepared$median) "median-heuristic bandwidths"
                         else "given bandwidths")
  result <- list(data.name = if (is.null(y)) labels[1] else
                   paste(labels[1], "and", labels[2]),
                 alternative = paste(subject, "are not mutually independent"),
                 variables = stats::setNames(prepared$sizes, prepared$names),
                 bandwidth = prepared$bandwidth, kernel = kernel,
                 standardize = standardize)

  if (method == "permutation") {
    pass <- engine_pass(prepared, kernel, FALSE, TRUE, threads)
    w <- variables_w(prepared, kernel, threads, pass)
    replicates <- permutation_replicates(prepared, pass$base, kernel, B, cl,
                                         threads, progress, call)
    ties <- sqrt(.Machine$double.eps) * max(1, abs(w))
    result$p.value <- (1 + sum(replicates >= w - ties)) / (B + 1)
    result$parameter <- c(B = B)
    result$replicates <- replicates
    result$method <- sprintf(
      "Permutation test of mutual independence of %s (%s)", subject,
      kernel_name)
  } else {
    null <- gamma_null(prepared, kernel, threads, call)
    w <- null$w
    result$p.value <- null$p.value
    result$parameter <- null$parameter
    result$method <- sprintf(paste(
      "Kernel test of mutual independence of %s, gamma approximation with",
      "the exact permutation mean and variance (%s)"), subject, kernel_name)
  }
  result$statistic <- c(W = w)
  order <- c("statistic", "parameter", "p.value", "method", "data.name",
             "alternative", "replicates", "variables", "bandwidth", "kernel",
             "standardize")
  structure(result[order[order %in% names(result)]],
            class = c("w_test", "htest"))
}
