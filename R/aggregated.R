# The aggregated test of two numeric variables: W for a family of kernel
# pairs, each variable at its own multiples of its median-heuristic
# bandwidth (every pair of a multiple for x and one for y, and the
# multiscale test's multiples shared by both), and, for a variable of
# several columns, each column alone and each pair of its columns at their
# own median heuristic against the other variable at its median bandwidth.
# Each W is standardized by its exact permutation mean and standard
# deviation, and the test takes the smaller of two permutation p-values,
# of Q over the pairs and subsets and of Q over the shared multiples
# (aggregated_permutation_null()), calibrated by the same permutations, so
# the level is exact. One multiple shared by both variables misses
# dependence at a fine scale of one variable and a wide one of the other
# (a part of the rows, a sine of several periods), and one kernel on all of
# a variable's columns weighs its idle columns as much as those that carry
# the dependence; docs/power.md measures both. Three or more variables
# take the shared multiples alone, with the median scale as the first
# component (shared_aggregated_null()).

# Each variable's multiples, in every pair of one for x and one for y: as
# powerful as {16, 4, 1, 1/4, 1/8} within noise on every kind of dependence
# measured, and cheaper; and the multiples both variables share, as the
# multiscale test has them, whose common rise a shift of location needs
# (docs/power.md).
aggregated_multiples <- c(16, 1, 1 / 8)

# A variable of this many columns or fewer also enters by its columns alone
# and its pairs of columns: beyond, their number (a column and a pair for
# every two columns) would make the family, and the replicates' cost, grow
# as the square of the columns.
aggregated_subset_columns <- 8L

# The squarings that take a variable's kernel from one multiple to the next
# (halving its bandwidth raises the Gaussian kernel to the power 4, two
# squarings, and the exponential kernel to the power 2, one).
multiple_squarings <- function(multiples, exponential) {
  halvings <- c(0, diff(-log2(multiples)))
  as.integer(halvings * if (exponential) 1 else 2)
}

# Whether the family of pairs of multiples applies: two variables, each of
# numeric columns of the Gaussian or the exponential kernel. With categories
# or a Gram matrix on one side, the family is the other side's multiples
# alone, which the multiscale test already is.
aggregated_applies <- function(prepared) {
  length(prepared$sizes) == 2 &&
    all(prepared$kernel %in% c("gaussian", "exponential"))
}

# The family's members, each as the two variables prepared at its kernels,
# with where its kernels sit in each side's list (the replicate routine's
# members): side v's kernels are its whole at each multiple, then its
# subsets of columns. `variables` are as_variables()' of the same data, for
# the subsets' own median heuristics.
aggregated_family <- function(prepared, variables, kernel, standardize, call) {
  pairs <- aggregated_pairs()
  multiples <- sort(unique(as.vector(pairs)), decreasing = TRUE)
  members <- lapply(seq_len(ncol(pairs)), function(p) {
    at_multiples(prepared, pairs[, p])
  })
  at <- matrix(match(pairs, multiples), 2)
  labels <- matrix(format_multiple(pairs), 2)
  subsets <- lapply(1:2, function(v) column_subsets(prepared$sizes[v]))
  for (v in 1:2) {
    for (k in seq_along(subsets[[v]])) {
      columns <- subsets[[v]][[k]]
      members[[length(members) + 1]] <- subset_prepared(
        variables, v, columns, kernel, standardize, call)
      place <- c(length(multiples) + k, match(1, multiples))
      at <- cbind(at, if (v == 1) place else rev(place))
      label <- c(paste0("columns ", paste(columns, collapse = ", ")), "1")
      labels <- cbind(labels, if (v == 1) label else rev(label))
    }
  }
  # Q over every pair of x's and y's multiples with the subsets, and Q over
  # the multiples both share, as the multiscale test has them.
  grid <- c(seq_len(ncol(pairs)) <= length(aggregated_multiples)^2,
            rep(TRUE, ncol(at) - ncol(pairs)))
  shared <- c(pairs[1, ] == pairs[2, ] & pairs[1, ] %in% multiscale_multiples,
              rep(FALSE, ncol(at) - ncol(pairs)))
  list(members = members, at = at, labels = labels, subsets = subsets,
       multiples = multiples, pairs = ncol(pairs), grid = grid, shared = shared)
}

# The pairs of multiples (x's, y's) of the family, a 2-row matrix: every
# pair of aggregated_multiples, then the multiscale test's shared multiples
# not among them.
aggregated_pairs <- function() {
  grid <- t(as.matrix(expand.grid(aggregated_multiples, aggregated_multiples)))
  shared <- setdiff(multiscale_multiples, aggregated_multiples)
  unname(cbind(grid, rbind(shared, shared)))
}

# The subsets of a variable's columns that enter the family: each column
# alone and each pair, for 2 to aggregated_subset_columns columns (for two
# columns, the pair is the whole variable, already there).
column_subsets <- function(size) {
  if (size < 2 || size > aggregated_subset_columns) return(list())
  singles <- as.list(seq_len(size))
  if (size == 2) return(singles)
  c(singles, utils::combn(size, 2, simplify = FALSE))
}

# The two variables prepared with variable v cut to some of its columns, at
# their own median heuristic.
subset_prepared <- function(variables, v, columns, kernel, standardize, call) {
  owner <- rep(seq_along(variables$sizes), variables$sizes)
  kept <- which(owner != v | seq_along(owner) %in%
                  variable_columns(variables$sizes, v)[columns])
  variables$data <- variables$data[, kept, drop = FALSE]
  variables$kind <- variables$kind[kept]
  variables$sizes[v] <- length(columns)
  prepare_variables(variables, kernel, "median", standardize, call)
}

# A side's kernels as the replicate routine takes them: its whole at every
# multiple (one exp at the widest, the rest by squarings), then each subset
# of its columns at its own bandwidth.
aggregated_side <- function(family, prepared, v) {
  exponential <- prepared$kernel[[v]] == "exponential"
  widest <- at_multiples(prepared, rep(family$multiples[1], 2))
  side <- list(list(widest$scaled[, variable_columns(prepared$sizes, v), drop = FALSE],
                    exponential, multiple_squarings(family$multiples, exponential)))
  first <- family$pairs + (v == 2) * length(family$subsets[[1]])
  for (k in seq_along(family$subsets[[v]])) {
    member <- family$members[[first + k]]
    side[[k + 1]] <- list(
      member$scaled[, variable_columns(member$sizes, v), drop = FALSE],
      exponential, 0L)
  }
  side
}

# The aggregated null distribution of two prepared numeric variables: each
# member's pass (W, its moments, its base), the replicates of every member
# under shared permutations, and Q against its replicates. The side with the
# more kernels stays fixed and the other's rows move, which gives the same
# permutation distribution and costs least: the fixed side's kernels are
# taken once for a batch of replicates.
aggregated_null <- function(prepared, variables, kernel, standardize, B,
                            threads, workers, progress, call) {
  n <- nrow(prepared$scaled)
  if (n < 4) {
    abort(sprintf(paste(
      "bandwidth = \"aggregated\" standardizes W by its permutation variance,",
      "which needs at least 4 rows; the data have %d. Use bandwidth =",
      "\"median\"."), n), call)
  }
  family <- aggregated_family(prepared, variables, kernel, standardize, call)
  passes <- lapply(family$members, function(member) {
    kernel_pass(member, TRUE, TRUE, threads, workers, call, progress)
  })
  w <- vapply(passes, function(p) p$W, numeric(1))
  moments <- vapply(passes, function(p) scale_moments(p$averages, n)[, 1],
                    numeric(2))
  usable <- beyond_rounding(moments["sd", ], moments["mean", ])
  used <- which(usable)
  table <- data.frame(x = family$labels[1, ], y = family$labels[2, ], W = w,
                      mean = moments["mean", ], sd = moments["sd", ],
                      z = ifelse(usable, (w - moments["mean", ]) / moments["sd", ],
                                 NA_real_))
  found <- list(scales = table, used = used)
  if (length(used) == 0) {
    no_usable_scale(prepared, call)
    return(c(aggregated_permutation_null(numeric(0), NULL, numeric(0),
                                         numeric(0), logical(0), logical(0), B),
             found))
  }
  sides <- lapply(1:2, function(v) aggregated_side(family, prepared, v))
  fixed <- if (length(sides[[2]]) > length(sides[[1]])) 2L else 1L
  order <- c(fixed, 3L - fixed)
  bases <- lapply(passes[used], function(p) {
    list(as.vector(p$base$row_means[, order]), p$base$M3)
  })
  at <- family$at[order, used, drop = FALSE]
  storage.mode(at) <- "integer"
  replicates <- do.call(cbind, run_replicates(
    list(scaled = prepared$scaled, fixed = sides[[fixed]],
         moved = sides[[3L - fixed]], at = at, bases = bases),
    2L, B,
    here = quote(.Call(w_family_replicates_cpp, fixed, moved, at, bases, m,
                       threads)),
    there = quote(.Call(w_family_replicates_cpp, fixed, moved, at, bases,
                        piece, threads)),
    bind = cbind, weight = length(sides[[3L - fixed]]) + ncol(at) / 4,
    workers, threads, call, progress, "permutation replicates"))
  c(aggregated_permutation_null(w[used], replicates, moments["mean", used],
                                moments["sd", used], family$grid[used],
                                family$shared[used], B),
    found)
}

# w_test()'s result for bandwidth = "aggregated": for two numeric
# variables the family of pairs of multiples (aggregated_null()), for three
# or more the shared multiples with the median scale apart
# (shared_aggregated_null()).
aggregated_result <- function(result, prepared, variables, kernel,
                              standardize, B, multiples, threads, workers,
                              progress, subject, call) {
  title <- sub(", median-heuristic bandwidths", "", kernel_title(prepared),
               fixed = TRUE)
  if (length(prepared$sizes) == 2) {
    null <- aggregated_null(prepared, variables, kernel, standardize, B,
                            threads, workers, progress, call)
    subsets <- sum(grepl("^columns", c(null$scales$x, null$scales$y)))
    result$method <- sprintf(paste(
      "Aggregated permutation test of independence of %s (%s; the smaller of",
      "two permutation p-values: of Q over W standardized at every pair of 16,",
      "1 and 1/8 times each variable's median heuristic%s, and of Q at the",
      "multiscale test's %d shared multiples)"), subject, title,
      if (subsets > 0) sprintf(" and at %d subsets of columns", subsets) else "",
      length(multiscale_multiples))
  } else {
    null <- shared_aggregated_null(prepared, B, threads, workers, progress,
                                   call, multiples)
    result$method <- sprintf(paste(
      "Aggregated permutation test of mutual independence of %s (%s; the",
      "smaller of two permutation p-values: of W standardized at the median",
      "heuristic, and of Q at the multiscale test's %d shared multiples)"),
      subject, title, length(multiples))
  }
  result$statistic <- c("-log min p" = null$statistic)
  result$parameter <- null$parameter
  result$p.value <- null$p.value
  result$replicates <- null$replicates
  result$scales <- null$scales
  result
}

# What the aggregated test refuses: the gamma method (Q's null distribution
# is known only by permutations) and the Laplace kernel (no powers of
# itself at other bandwidths).
check_aggregated <- function(prepared, method, call) {
  if (method != "permutation") {
    abort(paste(
      "bandwidth = \"aggregated\" takes its p-value from permutations; use",
      "method = \"permutation\", or bandwidth = \"multiscale\" for a gamma",
      "p-value over several scales."), call)
  }
  if (any(numeric_kernel_columns(prepared)$laplace)) {
    abort(paste(
      "bandwidth = \"aggregated\" takes the Gaussian and exponential kernels,",
      "whose values at other bandwidths are powers of each other; the Laplace",
      "kernel has no such powers. Use kernel = \"exponential\" or",
      "\"gaussian\"."), call)
  }
}
