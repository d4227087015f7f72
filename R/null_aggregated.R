# The permutation null distribution of the aggregated test (R/aggregated.R)
# for one test: `w`, its family's W at each usable member, `replicates`, the
# members' W under B permutations of the rows shared by every member (a
# members-by-B matrix), each member standardized by its exact permutation
# `mean` and `sd`. Two quadratic forms (scales_statistic()) pool them: Q
# over the `grid` members, every pair of a multiple of x's bandwidth and one
# of y's with the subsets of columns, and Q over the `shared` members, the
# multiples both variables share, which is the multiscale test's Q. Each
# Q's permutation p-value among the data and the replicates is taken for
# each of them alike, and the statistic is -log of the smaller of the two:
# the
# grid finds dependence at a fine scale of one variable and a wide one of
# the other, or in a few columns, where the shared multiples miss it, and
# the shared multiples add up a rise at every wide scale (a shift of
# location) that the grid's many contrasts dilute (docs/power.md). The
# smaller p-value is itself calibrated by the same permutations, so the
# level is exact: its p-value is the share of the data and replicates
# whose smaller p-value is at most the data's. Where no member is usable,
# the statistic is 0 and the p-value 1.
aggregated_permutation_null <- function(w, replicates, mean, sd, grid, shared,
                                        B) {
  if (length(w) == 0) return(permutation_null(0, numeric(B), q_rounding))
  standardized <- (cbind(w, replicates) - mean) / sd
  components <- Filter(Negate(is.null), lapply(list(grid, shared), function(rows) {
    if (any(rows)) reaching_share(scales_statistic(standardized[rows, , drop = FALSE]))
  }))
  # As -log of the smaller p-value, so that more evidence is a larger
  # statistic, as W and Q are; the p-values lie on the grid 1 / (B + 1),
  # ..., 1, and equal ones are the same doubles.
  evidence <- -log(do.call(pmin, components))
  permutation_null(evidence[1], evidence[-1], q_rounding)
}

# For each of the values q (the data's statistic, then its replicates'), the
# share of all of them that reach it, ties at Q's rounding included
# (lowest_reaching()): its permutation p-value among them.
reaching_share <- function(q) {
  lowest <- lowest_reaching(q, q_rounding)
  (length(q) - findInterval(lowest, sort(q), left.open = TRUE)) / length(q)
}

# The aggregated null distribution of three or more prepared variables: the
# multiscale test's scales under its shared permutations
# (multiscale_null()), pooled into two components: W standardized at the
# median heuristic alone, and Q over every shared multiple, the multiscale
# test's own. Each variable at its own multiples, as for two variables,
# would take a product of kernels for every combination of multiples (27
# for three variables at three multiples each), where the shared multiples
# take one joint kernel and its powers, so that the cost stays the
# multiscale test's. The median member keeps the median test's power where
# its scale is the right one (three variables dependent together, no two
# of them), which Q over seven scales dilutes (docs/power.md). The
# standardized W of the data and of the replicates enter as they are (mean
# 0, sd 1), the same doubles as the multiscale test's.
shared_aggregated_null <- function(prepared, B, threads, workers, progress,
                                   call, multiples) {
  null <- multiscale_null(prepared, "permutation", B, threads, workers,
                          progress, call, multiples, keep_scales = TRUE)
  # With no usable scale (multiscale_null() has warned), the statistic is 0
  # and the p-value 1, as aggregated_permutation_null() gives.
  used <- null$used
  median <- null$scales$multiple[used] == 1
  c(aggregated_permutation_null(null$scales$z[used], null$kept, 0, 1, median,
                                rep(TRUE, length(used)), B),
    list(scales = null$scales, used = used))
}
