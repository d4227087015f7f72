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
# diagonal, a constant; they are listed for completeness and dropped below.
#
# The variance is of order 1 while the expectations it is formed from are of
# order n^2 times larger: the subtraction cancels up to 2 log10(n) digits (12
# at a million rows). The formulas run first in double; where the largest
# term over the result says too few digits survive, they run again in
# double-double arithmetic (about 32 digits), which keeps the variance to far
# better than 1e-6 of itself for the same a, b, c (bench/null_moments.R
# measures it against exact rational arithmetic).

# Double-double numbers: value hi + lo, |lo| at most half an ulp of hi, with
# the arithmetic operators, so that the formulas read the same in double and
# in double-double. Error-free sums and products (Dekker's splitting: R
# rounds each operation to double, never fusing a multiply and an add).
new_dd <- function(hi, lo = 0 * hi) {
  x <- list(hi = hi, lo = lo)
  oldClass(x) <- "bexil_dd"
  x
}

# The operations' intermediate pairs go without the class, which costs more
# than the arithmetic.
pair <- function(hi, lo) list(hi = hi, lo = lo)

as_dd <- function(x) if (inherits(x, "bexil_dd")) x else new_dd(x)

two_sum <- function(a, b) {
  s <- a + b
  v <- s - a
  pair(s, (a - (s - v)) + (b - v))
}

fast_two_sum <- function(a, b) {
  s <- a + b
  pair(s, b - (s - a))
}

two_product <- function(a, b) {
  p <- a * b
  split_a <- 134217729 * a
  a_hi <- split_a - (split_a - a)
  a_lo <- a - a_hi
  split_b <- 134217729 * b
  b_hi <- split_b - (split_b - b)
  b_lo <- b - b_hi
  pair(p, ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo)
}

dd_add <- function(x, y) {
  s <- two_sum(x$hi, y$hi)
  t <- two_sum(x$lo, y$lo)
  s <- fast_two_sum(s$hi, s$lo + t$hi)
  fast_two_sum(s$hi, s$lo + t$lo)
}

dd_mul <- function(x, y) {
  p <- two_product(x$hi, y$hi)
  fast_two_sum(p$hi, p$lo + (x$hi * y$lo + x$lo * y$hi))
}

# Division by a double: one correction of the quotient from its exact
# remainder.
dd_div <- function(x, y) {
  q <- x$hi / y
  p <- two_product(q, y)
  r <- dd_add(x, pair(-p$hi, -p$lo))
  fast_two_sum(q, (r$hi + r$lo) / y)
}

#' @export
Ops.bexil_dd <- function(e1, e2) {
  if (missing(e2)) {
    if (.Generic == "-") return(new_dd(-e1$hi, -e1$lo))
    return(e1)
  }
  x <- as_dd(e1)
  result <- switch(.Generic,
    "+" = dd_add(x, as_dd(e2)),
    "-" = dd_add(x, -as_dd(e2)),
    "*" = dd_mul(x, as_dd(e2)),
    "/" = if (inherits(e2, "bexil_dd")) {
      stop("double-double numbers divide only by doubles")
    } else {
      dd_div(x, e2)
    },
    stop(sprintf("no double-double %s", .Generic)))
  oldClass(result) <- "bexil_dd"
  result
}

# Columns v of a matrix, or of a double-double matrix.
column <- function(x, v) {
  if (inherits(x, "bexil_dd")) {
    new_dd(x$hi[, v, drop = FALSE], x$lo[, v, drop = FALSE])
  } else x[, v, drop = FALSE]
}

stack_rows <- function(rows) {
  if (is.double(rows[[1]])) {
    return(matrix(unlist(rows, use.names = FALSE), length(rows),
                  byrow = TRUE))
  }
  if (!inherits(rows[[1]], "bexil_dd")) return(do.call(rbind, rows))
  new_dd(do.call(rbind, lapply(rows, `[[`, "hi")),
         do.call(rbind, lapply(rows, `[[`, "lo")))
}

# Row i of a matrix, or of a double-double matrix, as a vector.
element <- function(x, i) {
  if (inherits(x, "bexil_dd")) new_dd(x$hi[i, ], x$lo[i, ]) else x[i, ]
}

as_double <- function(x) {
  if (inherits(x, "bexil_dd")) x$hi + x$lo else as.numeric(x)
}

# The exact null mean and variance of W for n rows and the varying
# variables' kernel averages (a 3-by-d matrix with rows a, b, c). With
# `tests` > 1, the averages are those of that many tests of d =
# ncol(averages) / tests variables each, side by side, and the result is a
# 2-by-tests matrix: the formulas run once for all of them, as they run
# elementwise.
null_moments <- function(averages, n, tests = 1) {
  averages <- unname(averages)
  d <- ncol(averages) / tests
  plain <- matrix(moments_in(averages, as.numeric(n), 1, tests), 3, tests)
  # Rounding of the terms, each a product of up to d + 10 roundings, is
  # magnified by the largest term over the result.
  digits_lost <- plain[3, ] * (d + 10) * .Machine$double.eps
  moments <- plain[1:2, , drop = FALSE]
  rownames(moments) <- c("mean", "variance")
  again <- which(!(digits_lost <= 1e-7))
  if (length(again) > 0) {
    columns <- as.vector(outer(seq_len(d), (again - 1) * d, `+`))
    moments[, again] <- matrix(moments_in(averages[, columns, drop = FALSE],
                                          as.numeric(n), new_dd(1),
                                          length(again)), 3)[1:2, ]
  }
  if (tests == 1) moments[, 1] else moments
}

# The moments with arithmetic of the type of `one` (1 or double-double 1),
# and how much their subtractions magnify rounding: the largest term over
# the result: rows mean, variance and cancellation of a 3-by-tests matrix,
# or a named vector for one test.
moments_in <- function(averages, n, one, tests = 1) {
  d <- ncol(averages) / tests
  n2 <- n * n
  a <- one * averages[1, ]
  b <- one * averages[2, ]
  c_avg <- one * averages[3, ]
  total <- a * n2
  s1 <- total - n
  s2 <- b * n2 - n
  squares <- c_avg * n2 * n
  q <- squares - n - 2 * s1
  s1_q <- s1 + q
  falling <- function(x, m) {
    for (i in seq_len(m) - 1) x <- x / (n - i)
    x
  }
  # The falling factorials (n)_2, (n)_3 and (n)_4.
  count2 <- one * n * (n - 1)
  count3 <- count2 * (n - 2)
  count4 <- count3 * (n - 3)

  # Each variable's expectation for each partition that involves its
  # kernel, one row per partition, then their products over the variables.
  factors <- list(
    s1 = falling(s1, 2),
    s2 = falling(s2, 2),
    shared = falling(q - s2, 3),
    apart4 = falling(s1 * s1 - 4 * q + 2 * s2, 4),
    a = a,
    with_row = falling(s1_q, 2) / n,
    apart3 = falling(total * s1 - 2 * s1_q, 3) / n,
    c = c_avg,
    rows_apart = falling((total * total - squares) / n2, 2))
  rows <- stats::setNames(seq_along(factors), names(factors))
  stacked <- stack_rows(factors)
  # Each test's product over its d variables: a 9-by-tests matrix, variable
  # after variable; plain doubles (the usual case, and a small call's cost)
  # without a closure per column.
  after <- d * (seq_len(tests) - 1)
  of_variable <- function(v) v + after
  if (inherits(stacked, "bexil_dd")) {
    products <- Reduce(`*`, lapply(seq_len(d), function(v) {
      column(stacked, of_variable(v))
    }))
  } else {
    products <- stacked[, of_variable(1), drop = FALSE]
    for (v in seq_len(d)[-1]) {
      products <- products * stacked[, of_variable(v), drop = FALSE]
    }
  }
  p <- if (inherits(products, "bexil_dd")) {
    function(name) element(products, rows[[name]])
  } else function(name) products[rows[[name]], ]

  # With M1 = 1 / n + M1', M1' the off-diagonal part, only the partitions
  # that keep j from k (and j' from k') remain: the diagonal's 1 / n is a
  # constant, and left in it would dwarf the variance of many variables.
  m1 <- count2 * p("s1") / n2
  m3 <- p("a")
  centred <- m1 - 2 * m3
  terms <- list(
    (count2 * 2 * p("s2") + count3 * 4 * p("shared") +
       count4 * p("apart4")) / n2 / n2,
    -4 * (count2 * 2 * p("with_row") + count3 * p("apart3")) / n2 / n,
    4 * (n * p("c") + count2 * p("rows_apart")) / n2,
    -(centred * centred))
  variance <- Reduce(`+`, terms) * n2
  largest <- pmax.int(abs(as_double(terms[[1]])), abs(as_double(terms[[2]])),
                      abs(as_double(terms[[3]])), abs(as_double(terms[[4]])))
  # The mean's own subtraction cancels about log10(n) digits.
  mean_part <- as_double(m1 - m3)
  out <- rbind(mean = 1 + n * mean_part, variance = as_double(variance),
               cancellation = pmax.int(largest * n2 / abs(as_double(variance)),
                                       abs(as_double(m3)) / abs(mean_part)))
  if (tests == 1) out[, 1] else out
}
