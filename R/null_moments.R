# The exact mean and variance of W over independent uniform permutations of
# each variable's rows: the null distribution of the permutation test.
#
# Each variable's kernel matrix K (diagonal 1, symmetric) enters only through
# n and three sums: S1 of its off-diagonal entries, S2 of their squares, and
# Q of the squared off-diagonal row sums R(a). With r(a) = 1 + R(a) its row
# sums and T = n + S1 their total, the engine's averages give them directly:
# a = T / n^2, b = (n + S2) / n^2 and c = sum of r(a)^2 / n^3.
#
# M1, M2 and their products are sums over index tuples of products over the
# variables. Since the variables are permuted independently, the expectation
# of a product for a fixed tuple is the product over the variables of each
# variable's expectation, and that depends only on which indices of the tuple
# coincide (a set partition with m blocks, met by (n)_m tuples, the falling
# factorial): the variable's sum over distinct values of the blocks divided
# by (n)_m. Those sums, with the diagonal of 1s:
# - (j, k, j', k') of M1^2, 15 partitions: all equal, n; {jk}{j'k'}, (n)_2;
#   {jj'}{kk'} and {jk'}{kj'}, S2; one index alone against three equal
#   (4 ways), S1; {jk} or {j'k'} equal and the others apart (2 ways),
#   (n - 2) S1; one index of each pair shared (4 ways), Q - S2; all distinct,
#   S1^2 - 4 Q + 2 S2 (pairs of pairs less those sharing one or two indices).
# - (j, k, i) of M1 M2, with M2's factor r(a) / n: all equal, T / n;
#   {jk}{i}, (n - 1) T / n; i with j or with k (2 ways), (S1 + Q) / n; all
#   distinct, (T S1 - 2 (S1 + Q)) / n.
# - (i, i') of M2^2: equal, sum of r^2 / n^2 = n c; apart, (T^2 - n^3 c) / n^2.
# E[M2] = M3 exactly, so E[W] = n (E[M1] - M3) and
# Var[W] = n^2 (E[M1^2] - 4 E[M1 M2] + 4 E[M2^2] - (E[M1] - 2 M3)^2).
# The partitions above that put j with k, or j' with k', only carry M1's
# diagonal, a constant; they are listed for completeness and left out of the
# formulas.
#
# The variance is of order 1 while the expectations it is formed from are of
# order n^2 times larger: the subtraction cancels up to 2 log10(n) digits (12
# at a million rows). The formulas run first in double; where the largest
# term over the result says too few digits survive, they run again in
# double-double arithmetic (about 32 digits), which keeps the variance to far
# better than 1e-6 of itself for the same a, b, c (bench/null_moments.R
# measures it against exact rational arithmetic). Both run in the engine
# (src/engine/null_moments.cpp): in R, the formulas cost a small call of the
# gamma test about a quarter of its pass over the pairs.

# The exact null mean and variance of W for n rows and the varying
# variables' kernel averages (a 3-by-d matrix with rows a, b, c). With
# `tests` > 1, the averages are those of that many tests of d =
# ncol(averages) / tests variables each, side by side, and the result is a
# 2-by-tests matrix.
null_moments <- function(averages, n, tests = 1) {
  moments <- .Call(null_moments_cpp, averages, as.numeric(n),
                   as.integer(tests), 0L)
  if (tests == 1) return(c(mean = moments[[1]], variance = moments[[2]]))
  moments <- moments[1:2, , drop = FALSE]
  rownames(moments) <- c("mean", "variance")
  moments
}
