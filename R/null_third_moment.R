# The exact third central moment of W over the permutations of one side's
# rows, for the gamma method's rows of a map "a variable against all the
# others" (docs/map_tail.md).
#
# A row's W is T / n with T(pi) = sum_ij A_ij B_pi(i)pi(j), A and B the two
# sides' centered kernels. The flat part of B, c H with c = tr(B) / (n - 1),
# gives tr(A) under every permutation, so the permutation law is driven by
# the trace-free parts A0 = A - tr(A) / (n - 1) H and B0: T(pi) - E[T] is
# the T of A0 and B0 for every pi, and the central moments are raw moments
# of A0 and B0, in which every term with a trace vanishes. Over the set
# partitions of the six index positions (a vertex of degree one is a row
# sum, 0), mu3 = sum over x, y of x_A y_B N_xy(n) / (n)_6 over the
# invariants s3, c3, p, q and t3 of each side (map_third_moment.h), N
# symmetric. The closed form holds from 6 rows on; bench/third_moment.R and
# the tests check it against every permutation of 6 to 8 rows.
#
# W's large-sample law, whose skewness the gamma method takes, keeps the
# flat part c H of the others' product kernel: its many small weights add
# variance and little third moment, so that rescaled to the exact variance
# its skewness is diluted, most where the others are many. The rows against
# the others then rejected too often far in the tail (7% family-wise error
# for 8 t (3) columns of 300 rows); the exact third moment corrects it.

# Fewer rows leave some of the six index positions' partitions empty, and
# the closed form does not hold.
third_moment_min_rows <- 6

# Hutchinson's estimate of tr(B0^3) is taken when its standard error is at
# most this share of it: flat spectra (the product of many kernels). Its
# error there was 0.10 to 0.18 of the truth at 300 rows and gave the exact
# value's rejection rates; a few leading eigenvalues make it poor, and the
# pivoted Cholesky factor's cube is then close.
probe_relative_error <- 0.25

# The third moment costs each row two more sweeps over the pairs of rows for
# its two kernels, more than the map's pass for many variables. It moves a
# p-value by a few per cent of itself away from the far tail, so a row whose
# large-sample tail is above this keeps it: no adjustment at level 0.05 can
# reject it with either tail, and under independence the invariants are
# computed for about a fifth of the rows.
third_moment_p_limit <- 0.2

# Nor does a row whose large-sample tail is below this: there the third
# moment changes no decision at any level an adjustment reaches (of 1152
# rows of 8 dependent normal, t (3) and mixed columns of 50 to 1000 rows,
# the 343 below it had p-values of at most 3.9e-9 with it), and under
# strong dependence, where every row is that far out, it took most of the
# map's time (9 of 13 w_stat()s at 3000 rows).
third_moment_p_floor <- 1e-12

# The probed kernels' trace-free matrices, from the diagonal on, are kept
# between the engine's sweeps up to this many doubles (64 MiB), which spares
# evaluating their pairs again: one kernel up to 4095 rows.
third_moment_kept <- 2^23

# The third moment's coefficients: N_xy(n) / (n (n - 1) ... (n - 5)), each
# polynomial's coefficients from the constant term up.
third_moment_polynomials <- list(
  s3.s3 = c(0, 0, -4, 11, 16, 1), s3.c3 = c(0, 16, -20, 8, -4),
  s3.p = c(0, -48, 84, -24, -12), s3.q = c(0, 24, -30, 12, -6),
  s3.t3 = c(0, 32, -48, 16), c3.c3 = c(-64, -16, 76, -32, 4),
  c3.p = c(192, -48, -72, 24), c3.q = c(-96, -24, 24),
  c3.t3 = c(-128, 120, -24), p.p = c(-576, 432, -96, -12, 12),
  p.q = c(288, -72, -48, 24), p.t3 = c(384, -432, 168, -24),
  q.q = c(-144, -36, 126, -48, 6), q.t3 = c(-192, 120, -24),
  t3.t3 = c(-176, 208, -72, 8))

third_moment_names <- c("s3", "c3", "p", "q", "t3")

# Each polynomial's cell of N, read from its name once rather than at every
# row of every map, where the names cost more than the rest of the moment.
third_moment_cells <- t(vapply(
  strsplit(names(third_moment_polynomials), ".", fixed = TRUE),
  function(xy) match(xy, third_moment_names), integer(2)))

third_moment_coefficients <- function(n) {
  powers <- n^(seq_len(6) - 1)
  values <- vapply(third_moment_polynomials, function(coefficients) {
    sum(coefficients * powers[seq_along(coefficients)])
  }, numeric(1), USE.NAMES = FALSE)
  N <- matrix(0, 5, 5, dimnames = list(third_moment_names, third_moment_names))
  N[third_moment_cells] <- values
  N[third_moment_cells[, 2:1]] <- values
  N / prod(n - 0:5)
}

# The exact third central moment of T = n W over the permutations of one
# side's rows, from the two sides' invariants (named vectors with s3, c3, p,
# q and t3); NA below third_moment_min_rows rows. `coefficients` are those
# of n, given by a caller that takes many rows of one n.
exact_third_moment <- function(a, b, n,
                               coefficients = third_moment_coefficients(n)) {
  if (n < third_moment_min_rows) return(NA_real_)
  c(a[third_moment_names] %*% coefficients %*% b[third_moment_names])
}

# The invariants of the kernels that multiply the variables `members` marks
# (a logical matrix, a row per variable, a column per kernel), from their
# row sums (an n-by-kernels matrix): rows trace, t2, s2, s3, c3, p, q, t3
# and t3_se (map_third_moment.h), t3 for the kernels `probe` marks and for
# every kernel when the rows are no more than the probes; `kept`, the most
# doubles the engine keeps between its sweeps.
kernel_invariants <- function(prepared, members, row_sums, probe, threads,
                              kept = third_moment_kept, exact_rows = 0L) {
  found <- .Call(map_third_moment_cpp, prepared$scaled, prepared$sizes,
                 prepared$engine_kernel, members, row_sums, probe, kept,
                 as.integer(exact_rows), as.integer(threads))
  rownames(found) <- c("trace", "t2", "s2", "s3", "c3", "p", "q", "t3", "t3_se")
  found
}

# tr(A0^3) from tr(A^3) (the pivoted Cholesky factor's cube, n^3 tau3): A0 =
# A - tau H with A H = A, so A0^3 = A^3 - 3 tau A^2 + 3 tau^2 A - tau^3 H,
# and tr(A) = tau (n - 1), tr(A^2) = t2 + tau^2 (n - 1).
factor_cube <- function(invariants, tau3, n) {
  tau <- invariants[["trace"]] / (n - 1)
  n^3 * tau3 - 3 * tau * (invariants[["t2"]] + tau^2 * (n - 1)) +
    2 * tau^3 * (n - 1)
}

# Each side's t3: exact, the probes' estimate where close enough, else the
# factor's where the centering leaves enough of it, else NA (for the
# caller to settle). The factor's
# tr(A^3) is an estimate (its tail of small eigenvalues bounded from the
# traces), and tr(A0^3) is what is left of it after the terms in tau: where
# the kernel is nearly the identity (the product of many kernels, nearly 0
# off the diagonal) A0 is nearly 0, and so little is left that the factor's
# error is all of it. For the rows of 15 normal columns of 100 rows against
# the others it gave tr(B0^3) = 0.074 where the exact is -2.1e-8 and its
# bound t2^1.5 is 1.1e-6, a skewness of 1e5, and 84% of such maps rejected
# some row of independent data.
chosen_cube <- function(invariants, tau3, n) {
  t3 <- invariants[["t3"]]
  if (is.finite(t3) && invariants[["t3_se"]] <= probe_relative_error * abs(t3)) {
    return(t3)
  }
  cube <- factor_cube(invariants, tau3, n)
  if (!isTRUE(abs(cube) >= factor_cube_share * n^3 * tau3)) return(NA_real_)
  cube
}

# The share of the factor's tr(A^3) that must be left in tr(A0^3). Of the
# factors' cubes that a map of 3 to 8 columns of 50 to 1000 rows (normal,
# t (3), log-normal, categorical and dependent columns) takes, every one of
# a variable's own kernel kept 0.80 to 0.99 of it; the products of the
# others' kernels whose probes were too poor, all of 50 rows, kept 2.5e-5
# to 7.7e-4 (for those, others_skewness() below).
factor_cube_share <- 0.1

# A row's third moment rests on a factor's cube that the centering has
# all but cancelled only where it would move by at most this share of
# itself over the whole range that bounds t3 (|tr(A0^3)| <= t2^1.5 for any
# symmetric A0). For 8 normal columns of 2000 rows at a quarter of their
# median bandwidths the others' products' t3 was -5.5e-6 and -1.6e-5
# against bounds of 0.009 and 0.02, and little rested on it; for 15 of 100
# rows, -2.1e-8 against 1.1e-6, and the skewness was 0.61 with the exact t3
# and 2.4 at the bound.
third_moment_cube_spread <- 0.1

# Elsewhere, up to this many rows, such a kernel takes t3 exactly from its
# kept trace-free matrix: the rows cubed in operations, about 0.01 s at 300
# rows, 0.03 s at 500 and 0.35 s at 1000. Beyond, the factor's cube stays
# where it is within its bound, else the row keeps its large-sample tail:
# with more rows the true t3 falls far below the bound, and the multiscale
# map of those 8 columns of 2000 rows rejected 2% of 100 independent data
# sets with the factor's cube, 5% with the large-sample tail.
third_moment_dense_rows <- 1000L

# Whether a row's third moment, from its two sides' invariants a and b
# (t3 included), rests firmly enough on the t3 of the sides that `lost`
# (two flags) marks: each such t3 within its bound, and the moment, linear
# in each t3, moving by at most third_moment_cube_spread of itself over the
# bounds.
cube_settles <- function(a, b, lost, coefficients) {
  bound <- c(a[["t2"]], b[["t2"]])^1.5
  if (any(lost & !(abs(c(a[["t3"]], b[["t3"]])) <= bound))) return(FALSE)
  a <- a[third_moment_names]
  b <- b[third_moment_names]
  mu3 <- c(a %*% coefficients %*% b)
  slopes <- c((coefficients %*% b)["t3", 1], (a %*% coefficients)[1, "t3"])
  isTRUE(sum((2 * abs(slopes) * bound)[lost]) <=
           third_moment_cube_spread * abs(mu3))
}

# The exact skewness of W for the map's rows of a variable against all the
# others that `used` marks (NA elsewhere, and where it is unusable), from
# the pass's row means (its base) and the rows' kernel_spectra(), for the
# null moments `moments` (2-by-rows, mean and variance of W). Every kernel
# is summarized once: each variable's alone, and the product of the others'.
others_skewness <- function(prepared, pass, rows, spectra, moments, used,
                            threads) {
  skewness <- rep(NA_real_, length(used))
  n <- nrow(prepared$scaled)
  used <- used & rows$index[, 2] == 0
  if (!any(used) || n < third_moment_min_rows) return(skewness)
  V <- length(prepared$sizes)
  variables <- rows$index[used, 1]
  identity <- diag(V) == 1
  members <- cbind(identity[, variables, drop = FALSE],
                   !identity[, variables, drop = FALSE])
  row_sums <- n * cbind(pass$base$mean[, variables, drop = FALSE],
                        pass$base$others_mean[, variables, drop = FALSE])
  probe <- rep(c(FALSE, TRUE), each = length(variables))
  invariants <- kernel_invariants(prepared, members, row_sums, probe, threads)
  k <- length(variables)
  at <- which(used)
  # Each kernel's t3 (the variables' first, then the others' products): the
  # probes' or the factor's where they hold, the factor's where the row's
  # moment hardly rests on it, else exactly where the rows allow it.
  tau3 <- vapply(at, function(row) spectra[[row]]$parts["tau3", ], numeric(2))
  side_tau3 <- function(s) tau3[(s - 1) %/% k + 1, (s - 1) %% k + 1]
  cubes <- vapply(seq_len(2 * k), function(s) {
    chosen_cube(invariants[, s], side_tau3(s), n)
  }, numeric(1))
  coefficients <- third_moment_coefficients(n)
  lost <- is.na(cubes)
  if (any(lost)) {
    cubes[lost] <- vapply(which(lost), function(s) {
      factor_cube(invariants[, s], side_tau3(s), n)
    }, numeric(1))
    with_t3 <- function(s) replace(invariants[, s], "t3", cubes[s])
    unsettled <- vapply(seq_len(k), function(r) {
      sides <- c(r, k + r)
      any(lost[sides]) && !cube_settles(with_t3(r), with_t3(k + r), lost[sides],
                                        coefficients)
    }, logical(1))
    redo <- which(lost & rep(unsettled, 2))
    if (length(redo) > 0 && n <= third_moment_dense_rows) {
      exact <- kernel_invariants(
        prepared, members[, redo, drop = FALSE], row_sums[, redo, drop = FALSE],
        rep(TRUE, length(redo)), threads, exact_rows = n)
      cubes[redo] <- ifelse(exact["t3_se", ] == 0, exact["t3", ], NA_real_)
    } else {
      within <- abs(cubes[redo]) <= invariants["t2", redo]^1.5
      cubes[redo][!within] <- NA_real_
    }
  }
  skewness[used] <- vapply(seq_len(k), function(r) {
    a <- invariants[, r]
    b <- invariants[, k + r]
    a[["t3"]] <- cubes[r]
    b[["t3"]] <- cubes[k + r]
    # mu3 of T = n W; the variance is W's.
    third <- exact_third_moment(a, b, n, coefficients) / n^3
    third / moments[2, at[r]]^1.5
  }, numeric(1))
  skewness[!is.finite(skewness) | skewness <= 0] <- NA_real_
  skewness
}
