# The skewness of the null distribution of W, for the gamma method's tail.
#
# W is exactly (1 / n) times the sum over all pairs of rows (i, j) of
# g(i, j) = <psi(i), psi(j)>, where psi(i) is the sum, over the sets S of at
# least two variables, of the tensor product of the centered feature maps of
# row i's values of the variables in S and the mean embeddings of the
# others: the sets of no or one variable cancel against the product of the
# marginals, exactly. Under independent permutations of each variable's
# rows, g is a degenerate kernel on the product of the variables' empirical
# distributions, so W tends to a weighted sum of chi-squares whose m-th
# cumulant is 2^(m-1) (m-1)! times the trace of the m-th power of g's
# operator, the expectation of g around a cycle of m independent draws.
#
# Around a cycle, each edge is a pair (S, S') of sets, and the expectation
# factorizes over the variables: on an edge (u, v), variable l contributes
# its centered kernel k~(u, v) when it is in both sets ("b"), its centered
# row mean m(u) in S alone ("s"), m(v) in S' alone ("t"), and its mean
# kernel a in neither ("n"). A variable's expectation for its states on the
# edges needs only: a; mu2, the mean of m^2 (c - a^2); tau2 = tr(K~^2) /
# n^2 (b - 2 c + a^2); tau3 = tr(K~^3) / n^3; and q = m' K~ m / n^2. Rows and
# columns of K~, and m, sum to 0, which removes every other term. The sets
# must each hold at least two variables: a dynamic programme over the
# variables tracks each set's size up to 2.
#
# With two variables only the sets of both remain, and the skewness is
# 2 sqrt(2) tau3_1 tau3_2 / (tau2_1 tau2_2)^(3/2).

# Each variable's states on the E edges of a cycle (1 b, 2 s, 3 t, 4 n),
# what its expectation is made of in each, and where each state moves the
# sizes of the 2 E sets in the dynamic programme.
cycle_plan <- function(E) {
  states <- as.matrix(expand.grid(rep(list(1:4), E)))
  count <- nrow(states)
  from <- seq_len(E)
  to <- from %% E + 1
  power <- matrix(0L, count, E)
  for (e in seq_len(E)) {
    power[, from[e]] <- power[, from[e]] + (states[, e] == 2)
    power[, to[e]] <- power[, to[e]] + (states[, e] == 3)
  }
  both <- rowSums(states == 1)
  # With one edge of k~ in a triangle, its ends must each carry m (else a
  # row of K~ sums to 0) and the third vertex carries m^0 or m^2.
  edge <- apply(states == 1, 1, function(s) match(TRUE, s))
  quadratic <- E == 3 & both == 1
  third <- ifelse(quadratic, (edge + 1) %% E + 1, NA_integer_)
  ends_carry <- quadratic & vapply(seq_len(count), function(s) {
    if (!quadratic[s]) return(FALSE)
    power[s, from[edge[s]]] == 1 && power[s, to[edge[s]]] == 1
  }, logical(1))
  kind <- ifelse(both == E, "trace", ifelse(both == 0, "moments",
                 ifelse(ends_carry, "quadratic", "zero")))
  members <- cbind(states == 1 | states == 2, states == 1 | states == 3)
  codes <- as.matrix(expand.grid(rep(list(0:2), 2 * E)))
  weights <- 3^(seq_len(2 * E) - 1)
  moves <- vapply(seq_len(count), function(s) {
    as.vector(1 + pmin(sweep(codes, 2, members[s, ], `+`), 2) %*% weights)
  }, numeric(nrow(codes)))
  list(E = E, kind = kind, power = power, third = third,
       neither = rowSums(states == 4), moves = moves, size = nrow(codes))
}

# The plans, made on first use: kept in the installed package they would
# take more room than the rest of its R code.
cycle_plans <- new.env(parent = emptyenv())

plan_of <- function(E) {
  key <- as.character(E)
  if (is.null(cycle_plans[[key]])) cycle_plans[[key]] <- cycle_plan(E)
  cycle_plans[[key]]
}

# The expectation around the cycle of one variable's factors, in each state.
cycle_values <- function(plan, part) {
  moment <- c(1, 0, part[["mu2"]])
  vertex_moments <- matrix(moment[plan$power + 1], nrow(plan$power))
  scale <- part[["a"]]^plan$neither
  trace <- if (plan$E == 2) part[["tau2"]] else part[["tau3"]]
  value <- numeric(length(plan$kind))
  value[plan$kind == "trace"] <- trace
  m <- plan$kind == "moments"
  value[m] <- apply(vertex_moments[m, , drop = FALSE], 1, prod) * scale[m]
  q <- plan$kind == "quadratic"
  value[q] <- part[["q"]] *
    vertex_moments[cbind(which(q), plan$third[q])] * scale[q]
  value
}

# The sum around the cycle over the sets of at least two variables each.
cycle_sum <- function(plan, parts) {
  dp <- numeric(plan$size)
  dp[1] <- 1
  for (l in seq_len(ncol(parts))) {
    value <- cycle_values(plan, parts[, l])
    live <- which(value != 0)
    flow <- outer(dp, value[live])
    moved <- rowsum(as.vector(flow), as.vector(plan$moves[, live]),
                    reorder = FALSE)
    dp <- numeric(plan$size)
    dp[as.integer(rownames(moved))] <- moved[, 1]
  }
  dp[plan$size]
}

# The skewness of W's large-sample null distribution from the varying
# variables' parts: a matrix with a column per variable and rows a, mu2,
# tau2, tau3 and q (see above).
null_skewness <- function(parts) {
  if (ncol(parts) == 2) {
    return(2 * sqrt(2) * prod(parts["tau3", ]) / prod(parts["tau2", ])^1.5)
  }
  second <- 2 * cycle_sum(plan_of(2), parts)
  third <- 8 * cycle_sum(plan_of(3), parts)
  third / second^1.5
}

# What the null distribution needs of kernels that multiply the kernels of
# some variables of the prepared data (`members`, a logical matrix with a
# row per variable and a column per kernel), beyond the pass's averages of
# each (`averages`, a column each): the parts of null_skewness(), a column
# per kernel, and each kernel's leading eigenvalues of K~ / n (from its
# factor, largest first), the kernels spread over `threads` threads.
kernel_spectra <- function(prepared, members, averages, threads = 1L) {
  found <- .Call(kernel_spectra_cpp, prepared$scaled, prepared$sizes,
                 prepared$engine_kernel, members, averages, as.integer(threads))
  summary <- found[[1]]
  a <- averages[1, ]
  b <- averages[2, ]
  c <- averages[3, ]
  parts <- rbind(a = a, mu2 = pmax(c - a^2, 0), tau2 = pmax(b - 2 * c + a^2, 0),
                 tau3 = pmax(summary[1, ], 0), q = summary[2, ])
  # The engine takes the eigenvalues as eigen() does, but of a part that
  # eigen() refuses (a value not finite), which it leaves to eigen()'s error.
  leading <- found[[2]]
  for (s in which(lengths(found[[3]]) > 0)) {
    M <- found[[3]][[s]]
    r <- round(sqrt(length(M)))
    values <- eigen(matrix(M, r), symmetric = TRUE, only.values = TRUE)$values
    leading[[s]] <- values[values > 0]
  }
  list(parts = parts, leading = leading)
}

# kernel_spectra() of each varying variable of prepared data alone, from the
# pass's averages of the varying variables (a column each).
variable_spectra <- function(prepared, averages, threads = 1L) {
  varying <- prepared$varying
  members <- diag(length(varying))[, varying, drop = FALSE] == 1
  kernel_spectra(prepared, members, averages, threads)
}
