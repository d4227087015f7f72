# The exact third central moment of W over independent permutations of each
# variable's rows, for the gamma method's tail of three or more variables.
#
# With many variables and few rows the permutation law of W is far more
# skewed than its large-sample law: for 10 normal variables the large-sample
# skewness is 0.09 at every size, the permutation law's 1.37 at 50 rows,
# 0.30 at 300 and about 0.17 at 1000, and the shifted gamma with the
# large-sample skewness rejected 2% to 3% of independent data sets at the
# 1% level and up to 1.3% at 0.1%.
#
# W = n (M1 - 2 M2 + M3) with M1 = sum_jk prod_l K_l(pi_l j, pi_l k) / n^2,
# M2 = sum_i prod_l r_l(pi_l i) / n^(1 + d) (r_l the row sums) and M3 fixed.
# A raw moment such as E[M1^2 M2] is a sum over tuples of index positions (6
# for M1^3); the variables are permuted independently, so for a tuple whose
# coinciding positions form the set partition P (m blocks, met by (n)_m
# tuples), the expectation is the product over the variables of D_l(P) /
# (n)_m, D_l(P) the variable's sum over distinct values of the blocks. D is
# the Moebius inversion over the partition lattice of the free sums F(Q), in
# which values may coincide: F is a product over the connected parts of a
# small multigraph (the positions' factors K(u, v) as edges, r(u) as
# weights), each a sum that the invariants below give, and a kernel whose
# diagonal is 1 turns every loop into a factor 1.
#
# The invariants of a variable's kernel K, with rn = r / n: n; s1, s2, s3,
# the sums of rn, rn^2 and rn^3; S2, the sum of all K^2; rKr = rn' K rn;
# rK2 = sum_uv K_uv^2 rn_v; c3, the sum of all K^3; t3 = tr(K^3). The raw
# moments are O(1) and the central third moment of W / n about n^-3 of
# them: 3 log10(n) digits cancel, and where too few are left the caller
# keeps the large-sample skewness.

# Set partitions of m positions as restricted growth strings, each block
# numbered by its first position.
set_partitions <- function(m) {
  parts <- list(integer(0))
  for (i in seq_len(m)) {
    parts <- unlist(lapply(parts, function(b) {
      lapply(seq_len(max(c(0L, b)) + 1L), function(v) c(b, v))
    }), recursive = FALSE)
  }
  parts
}

# The named invariant that a connected part of the free sum's multigraph
# contracts to, times its power of n: `pairs`, its distinct edges (loops
# removed) as rows of two vertices with their multiplicities `times`,
# `weight` the power of rn at each vertex.
free_part <- function(vertices, pairs, times, weight) {
  if (nrow(pairs) == 0) {
    p <- weight[vertices]
    return(if (p == 0) c(name = "n", scale = 0) else
      c(name = paste0("s", p), scale = 0))
  }
  if (nrow(pairs) == 1) {
    p <- sort(weight[pairs[1, ]])
    m <- times[1]
    if (m == 3) return(c(name = "c3", scale = 0))
    if (m == 2) return(if (p[2] == 0) c(name = "S2", scale = 0) else
      c(name = "rK2", scale = 0))
    if (p[1] == 1) return(c(name = "rKr", scale = 0))
    return(c(name = paste0("s", p[2] + 1), scale = 1))
  }
  degree <- tabulate(c(pairs), max(vertices))
  if (nrow(pairs) == 2) {
    centre <- which(degree == 2)
    if (any(times == 2)) return(c(name = "rK2", scale = 1))
    ends <- setdiff(c(pairs), centre)
    if (weight[centre] == 1) return(c(name = "s3", scale = 2))
    if (any(weight[ends] == 1)) return(c(name = "rKr", scale = 1))
    return(c(name = "s2", scale = 2))
  }
  if (length(vertices) == 3) return(c(name = "t3", scale = 0))
  if (any(degree == 3)) return(c(name = "s3", scale = 3))
  c(name = "rKr", scale = 2)
}

# F(Q) of one raw moment's positions for partition b: the invariants it
# multiplies and its power of n.
free_sum_parts <- function(b, edges, weights) {
  k <- max(b)
  ends <- matrix(b[edges], ncol = 2)
  ends <- ends[ends[, 1] != ends[, 2], , drop = FALSE]
  weight <- tabulate(b[weights], k)
  owner <- seq_len(k)
  root <- function(x) { while (owner[x] != x) x <- owner[x]; x }
  for (e in seq_len(nrow(ends))) {
    a <- root(ends[e, 1]); c <- root(ends[e, 2])
    if (a != c) owner[a] <- c
  }
  roots <- vapply(seq_len(k), root, 1L)
  found <- lapply(unique(roots), function(r) {
    mine <- ends[roots[ends[, 1]] == r, , drop = FALSE]
    key <- paste(pmin(mine[, 1], mine[, 2]), pmax(mine[, 1], mine[, 2]))
    distinct <- !duplicated(key)
    free_part(which(roots == r), mine[distinct, , drop = FALSE],
              as.vector(table(key)[key[distinct]]), weight)
  })
  list(names = vapply(found, `[[`, "", "name"),
       scale = sum(as.numeric(vapply(found, `[[`, "", "scale"))))
}

mutual_invariants <- c("n", "s1", "s2", "s3", "S2", "rKr", "rK2", "c3", "t3")

# A raw moment E[M1^a M2^b]: for each partition of its positions, the
# powers of the invariants and of n in F, its number of blocks, and the
# Moebius matrix that turns F into D.
mutual_moment_plan <- function(a, b) {
  edges <- if (a > 0) cbind(2 * seq_len(a) - 1, 2 * seq_len(a)) else
    matrix(0L, 0, 2)
  weights <- 2 * a + seq_len(b)
  parts <- set_partitions(2 * a + b)
  keys <- vapply(parts, paste, "", collapse = ",")
  uses <- matrix(0, length(parts), length(mutual_invariants),
                 dimnames = list(NULL, mutual_invariants))
  scale <- numeric(length(parts))
  for (p in seq_along(parts)) {
    found <- free_sum_parts(parts[[p]], edges, weights)
    for (name in found$names) uses[p, name] <- uses[p, name] + 1
    scale[p] <- found$scale
  }
  mobius <- matrix(0, length(parts), length(parts))
  for (p in seq_along(parts)) {
    b_p <- parts[[p]]
    for (c in set_partitions(max(b_p))) {
      merged <- c[b_p]
      q <- match(paste(match(merged, unique(merged)), collapse = ","), keys)
      sizes <- tabulate(c)
      mobius[p, q] <- mobius[p, q] + prod((-1)^(sizes - 1) * factorial(sizes - 1))
    }
  }
  list(a = a, b = b, uses = uses, scale = scale, mobius = mobius,
       blocks = vapply(parts, max, 1L))
}

mutual_plans <- new.env(parent = emptyenv())

mutual_plan <- function(a, b) {
  key <- paste(a, b)
  if (is.null(mutual_plans[[key]])) mutual_plans[[key]] <- mutual_moment_plan(a, b)
  mutual_plans[[key]]
}

# E[M1^a M2^b] from the invariants (a matrix, a row per invariant, a column
# per variable) on n rows, and the sum of its terms' sizes, for the caller's
# measure of what cancels.
mutual_raw_moment <- function(a, b, values, n) {
  plan <- mutual_plan(a, b)
  free <- matrix(1, nrow(plan$uses), ncol(values))
  for (name in mutual_invariants) {
    power <- plan$uses[, name]
    used <- power > 0
    if (any(used)) {
      free[used, ] <- free[used, , drop = FALSE] *
        outer(power[used], values[name, ], function(p, v) v^p)
    }
  }
  free <- free * n^plan$scale
  distinct <- plan$mobius %*% free
  fill <- plan$blocks <= n
  falling <- vapply(plan$blocks, function(k) prod(n - seq_len(k) + 1), 1)
  terms <- falling[fill] *
    apply(distinct[fill, , drop = FALSE] / falling[fill], 1, prod)
  scale <- n^(-2 * a - b)
  c(value = sum(terms) * scale, size = sum(abs(terms)) * scale)
}

# The exact mean, variance and third central moment of W over the
# permutations, from the varying variables' invariants (mutual_invariants,
# a column each) on n rows and their kernel averages a; `digits`, how many
# of a double's digits the third moment keeps after its cancellation.
mutual_moments <- function(values, a, n) {
  moment <- function(i, j) mutual_raw_moment(i, j, values, n)
  raw <- list(m1 = moment(1, 0), m2 = moment(0, 1), m11 = moment(2, 0),
              m12 = moment(1, 1), m22 = moment(0, 2), m111 = moment(3, 0),
              m112 = moment(2, 1), m122 = moment(1, 2), m222 = moment(0, 3))
  value <- vapply(raw, `[[`, 1, "value")
  size <- vapply(raw, `[[`, 1, "size")
  ex <- value[["m1"]] - 2 * value[["m2"]]
  ex2 <- value[["m11"]] - 4 * value[["m12"]] + 4 * value[["m22"]]
  ex3 <- value[["m111"]] - 6 * value[["m112"]] + 12 * value[["m122"]] -
    8 * value[["m222"]]
  variance <- ex2 - ex^2
  mu3 <- ex3 - 3 * ex * ex2 + 2 * ex^3
  sizes <- size[["m111"]] + 6 * size[["m112"]] + 12 * size[["m122"]] +
    8 * size[["m222"]] + 3 * abs(ex) * (size[["m11"]] + 4 * size[["m12"]] +
    4 * size[["m22"]]) + 2 * abs(ex)^3
  c(mean = n * (ex + prod(a)), variance = n^2 * variance, mu3 = n^3 * mu3,
    digits = -log10(.Machine$double.eps * sizes / abs(mu3)))
}

# The third moment is not taken where fewer of its digits than this survive
# the cancellation by the sum of its terms' sizes, a bound far above the
# error itself: 3.9 digits at 3000 rows of three normal variables, 2.3 at
# 10,000; 0.97 for 20 variables of 1000 rows, where it gave 3.24 and 20,000
# permutation replicates 2.94 (their estimate falls short on so skewed a
# law), and the test's level, 1.25% at 1% and none of 400 at 0.1%, where
# the large-sample skewness gave 3.25% and 1.75%. It is taken at every
# number of rows: its sweep, a kernel row for every row of each variable,
# costs about one more pass (the gamma test took 2 to 2.5 times as long at
# 3000 to 10,000 rows), but with many variables the large-sample skewness
# stays far below it long after that: for 17 normal variables 0.012
# against 0.18 at 6000 rows, where the large-sample test's 0.1% point is
# the exact law's 0.19%, and 20 variables of 6000 rows lose it to rounding,
# the product of their kernels vanishing off the diagonal.
mutual_third_moment_digits <- 0.5

# Beyond this skewness over the permutations the shifted gamma is not
# known to follow W's law, and the gamma test says so. With 20 normal
# variables of 100 rows (skewness about 31) it rejected 4.3% and 4.7% of
# independent data sets at the 1% level; of 200 rows (16) 5.7% and 6.5%
# at 5%; of 400 (7.6) 8.3% and 5.2% at 5% on two draws of 600; of 1000
# (3.2) 3.7% and 5.0%. With 15 variables of 100 rows (4.6) 3.7%, 0.3% and
# none at 5%, 1% and 0.1%. The product of the kernels is then nearly 0 off
# the diagonal, and a few pairs of rows carry W.
mutual_skewness_limit <- 5

# Where rounding loses the third moment, a null standard deviation of W
# below this share of its mean marks the same product vanishing off the
# diagonal (1.5e-5 for 20 normal variables at 100 to 1000 rows, 5e-8 for
# 30, where 20,000 replicates had a skewness of 82; 2.6e-4 for 15 and
# 4.4e-3 for 10 variables of 50 to 100 rows, whose tails three moments
# follow).
diagonal_spread <- 1e-4

# The invariants of each varying variable's kernel (a column each) from
# the pass's row means (`row_means`, n by every variable), kernel
# averages and the large-sample parts of kernel_spectra(), whose tau3 is
# tr(K~^3) / n^3 of the centered kernel: tr(K^3) is that plus
# 3 r' K~ r / n plus the cube of K - K~, a matrix of rank two on 1 and r.
mutual_values <- function(prepared, row_means, averages, parts, threads) {
  n <- nrow(row_means)
  varying <- prepared$varying
  sums <- .Call(variable_cube_sums_cpp, prepared$scaled, prepared$sizes,
                prepared$engine_kernel, row_means,
                as.integer(threads))[, varying, drop = FALSE]
  row_means <- row_means[, varying, drop = FALSE]
  s1 <- colSums(row_means)
  s2 <- colSums(row_means^2)
  s3 <- colSums(row_means^3)
  rKr <- sums[1, ]
  total <- n * s1
  squares <- n^2 * s2
  centered <- n^2 * rKr - 2 * total / n * squares + (total / n)^2 * total
  rank_two <- vapply(seq_along(total), function(v) {
    C <- matrix(c(-total[v] / n^2, 1 / n, 1 / n, 0), 2)
    G <- matrix(c(n, total[v], total[v], squares[v]), 2)
    CG <- C %*% G
    sum(diag(CG %*% CG %*% CG))
  }, numeric(1))
  rbind(n = n, s1 = s1, s2 = s2, s3 = s3, S2 = n^2 * averages["b", ],
        rKr = rKr, rK2 = sums[2, ], c3 = sums[3, ],
        t3 = n^3 * parts["tau3", ] + 3 / n * centered + rank_two)
}

# Whether the gamma test of prepared data takes the exact skewness: three
# or more varying variables. Its pass must then keep the kernels' row means.
mutual_skewness_applies <- function(prepared) {
  sum(prepared$varying) >= 3
}

# gamma_null()'s exact skewness for the varying variables of prepared data,
# from a pass's base (its row means) and kernel averages of the varying
# variables: a function of the large-sample parts and W's exact variance
# that gives the skewness of W over the permutations, NA where too few of
# its digits survive, or NULL where the large-sample skewness stays
# (mutual_skewness_applies()).
mutual_skewness <- function(prepared, base, averages, threads) {
  if (!mutual_skewness_applies(prepared)) return(NULL)
  n <- nrow(prepared$scaled)
  function(parts, variance) {
    values <- mutual_values(prepared, base[[1]], averages, parts, threads)
    found <- mutual_moments(values, averages["a", ], n)
    if (!is.finite(found[["digits"]]) ||
        found[["digits"]] < mutual_third_moment_digits) return(NA_real_)
    found[["mu3"]] / variance^1.5
  }
}
