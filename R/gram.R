#' A variable given by its kernel matrix
#'
#' `gram()` marks an n-by-n matrix as the Gram matrix of a variable, its
#' kernel between every two of the n rows, so that [w_stat()] and [w_test()]
#' take it as that variable: `w_test(list(x, gram(K)))`. Any kernel can be
#' used this way, on strings, graphs, curves or anything else a kernel
#' compares; the other variables keep their own kernels. This is the one kind
#' of variable whose memory grows with the square of the number of rows,
#' since the matrix does.
#'
#' A Gram matrix must be square, finite and symmetric (up to rounding: a
#' difference of `sqrt(.Machine$double.eps)` relative to its largest entry,
#' which `gram()` then averages away), with 1 on its diagonal, as every
#' kernel of the package has. A kernel with another diagonal is normalised
#' with `normalize = TRUE`: \eqn{K_{jk} / \sqrt{K_{jj} K_{kk}}}{K[j, k] /
#' sqrt(K[j, j] K[k, k])}, which keeps a kernel a kernel and needs a positive
#' diagonal. With a unit diagonal no entry of a kernel matrix exceeds 1 in
#' magnitude, so such entries are refused too. Whether the matrix is
#' positive semi-definite is not checked (that takes an eigendecomposition);
#' with one that is not, W is no longer a distance between distributions.
#'
#' Rows that `na.action` drops are dropped from the rows and columns of the
#' matrix; the matrix itself may not hold missing values.
#'
#' @param K A numeric n-by-n matrix: `K[j, k]` is the kernel between rows
#'   `j` and `k`.
#' @param normalize If `TRUE`, divide `K[j, k]` by `sqrt(K[j, j] * K[k, k])`
#'   so that the diagonal is 1.
#' @return `K`, checked, of class `"bexil_gram"`.
#' @seealso [w_test()], where a list of variables may hold Gram matrices.
#' @examples
#' # Words compared by the letters they share: a kernel on strings.
#' set.seed(1)
#' words <- replicate(40, paste(sample(letters[1:6], 4, replace = TRUE),
#'                              collapse = ""))
#' counts <- t(vapply(strsplit(words, ""), function(w) {
#'   as.numeric(table(factor(w, levels = letters[1:6])))
#' }, numeric(6)))
#' colnames(counts) <- letters[1:6]
#' K <- tcrossprod(counts)
#' vowels <- counts[, "a"] + counts[, "e"] + rnorm(40, sd = 0.5)
#' w_test(list(words = gram(K, normalize = TRUE), vowels), B = 199)
#' @export
gram <- function(K, normalize = FALSE) {
  call <- sys.call()
  check_flag(normalize, "normalize", call)
  if (!is.matrix(K) && length(dim(K)) == 2) {
    dense <- tryCatch(as.matrix(K), error = function(e) NULL)
    if (is.matrix(dense)) K <- dense
  }
  if (!is.matrix(K) || !(is.numeric(K) || is.logical(K))) {
    abort(sprintf(paste(
      "K must be a numeric matrix of the kernel between every two rows, not",
      "%s."), describe_type(K)), call)
  }
  K <- unclass(K)
  storage.mode(K) <- "double"
  n <- nrow(K)
  if (ncol(K) != n) {
    abort(sprintf(paste(
      "K has %d rows and %d columns; a Gram matrix is square, one row and",
      "one column for each observation."), n, ncol(K)), call)
  }
  if (n < 2) abort(sprintf("K has %d rows; W needs at least two.", n), call)
  if (any(!is.finite(K))) {
    abort(sprintf(paste(
      "K has %d missing or infinite entries; a Gram matrix must be finite.",
      "Drop the rows and columns of the observations concerned, from every",
      "variable."), sum(!is.finite(K))), call)
  }
  scale <- max(abs(K))
  asymmetry <- max(abs(K - t(K)))
  if (asymmetry > sqrt(.Machine$double.eps) * scale) {
    at <- which(abs(K - t(K)) == asymmetry, arr.ind = TRUE)[1, ]
    abort(sprintf(paste(
      "K is not symmetric: K[%d, %d] = %g but K[%d, %d] = %g. A kernel is",
      "the same between rows j and k as between k and j."), at[1], at[2],
      K[at[1], at[2]], at[2], at[1], K[at[2], at[1]]), call)
  }
  K <- (K + t(K)) / 2
  d <- diag(K)
  if (normalize) {
    if (any(d <= 0)) {
      abort(sprintf(paste(
        "K has %d diagonal entries at or below 0, so normalize = TRUE can't",
        "divide by them; a kernel's diagonal is positive."), sum(d <= 0)),
        call)
    }
    root <- sqrt(d)
    K <- K / outer(root, root)
  } else if (any(abs(d - 1) > sqrt(.Machine$double.eps))) {
    abort(sprintf(paste(
      "K has a diagonal from %g to %g, and a Gram matrix here has 1 on its",
      "diagonal, as every kernel of the package has. Give normalize = TRUE",
      "to use K[j, k] / sqrt(K[j, j] * K[k, k])."), min(d), max(d)), call)
  }
  diag(K) <- 1
  if (any(abs(K) > 1 + sqrt(.Machine$double.eps))) {
    abort(sprintf(paste(
      "K has entries up to %g in magnitude off its unit diagonal, so it is",
      "not a kernel matrix (a kernel's |K[j, k]| is at most",
      "sqrt(K[j, j] * K[k, k]) = 1). Check how it was computed."),
      max(abs(K))), call)
  }
  structure(pmin(pmax(K, -1), 1), class = "bexil_gram")
}

unclass_gram <- function(K) {
  K <- unclass(K)
  attributes(K) <- list(dim = dim(K))
  K
}
