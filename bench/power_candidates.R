# Candidate multiscale statistics for the kinds the multiscale test still
# loses (local dependence, a U-shape at 50 rows, a product in two of five
# columns) and two it wins (the sine, the factor), with the level on
# independent data: rejection rates at 5% with B = 199 permutations, against
# the median test, Q as built (w_test(bandwidth = "multiscale")), energy and
# Ball, on the same data sets (docs/power.md, "a sixth round, not built").
#
#   Rscript bench/power_candidates.R [sets] [cells] [directory] [fresh]
#   Rscript bench/power_candidates.R table [directory]
#
# sets: data sets a cell (300); cells: comma-separated names (all by
# default); directory: where each cell's p-values go (candidates-<cell>.rds);
# fresh: an offset of the seeds, for a draw on which to check choices made
# on another.
#
# A prototype with dense kernel matrices (fine up to a few hundred rows),
# not the engine: for each data set the Gaussian kernels exp(-d^2 / (m h)^2)
# at the multiples m = 16 ... 1/8 of each variable's median heuristic h
# (a factor keeps its discrete kernel), and for a variable of several
# columns also the kernels of each column alone and of each pair of columns
# at their own median heuristic. W = n V for every pair (a kernel of x, a
# kernel of y), for the data and for the same B permutations of y's rows;
# each W standardized by its mean and standard deviation over the data and
# the replicates, a symmetric function of them, so that every statistic
# below, a fixed function of those columns, has an exact permutation
# p-value. Every component of a statistic sees the same permutations.
suppressPackageStartupMessages(library(Bexil))

args <- commandArgs(trailingOnly = TRUE)
B <- 199
wide <- 2^(4:-3)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "dependence_kinds.R"))

alternatives <- list(
  local = list(n = 100, make = dependence_kinds$local),
  ushape = list(n = 50, make = dependence_kinds$ushape),
  product = list(n = 100, make = dependence_kinds$product),
  sine = list(n = 100, make = dependence_kinds$sine),
  # The factor as x, the variable whose multiples the pairs take.
  factor = list(n = 100, make = function(n) {
    stats::setNames(dependence_kinds$factor(n), c("x", "y"))
  }),
  level_normal = list(n = 100, make = dependence_kinds$level_normal),
  # The product's shapes without the signal: five normal columns against a
  # heavy-tailed y, so that the column subsets are on trial for their level.
  level_columns = list(n = 100, make = function(n) {
    list(x = matrix(rnorm(5 * n), n), y = rt(n, 3))
  }))

# Kernel matrices of one variable, named: "m<multiple>" for the whole
# variable at each multiple, "c<j>" and "c<j>c<k>" for its columns alone
# and its pairs of columns at the median heuristic.
kernels_of <- function(v) {
  if (is.factor(v)) {
    K <- outer(as.integer(v), as.integer(v), "==") + 0
    return(setNames(rep(list(K), length(wide)), paste0("m", wide)))
  }
  v <- as.matrix(v)
  gaussian <- function(columns, multiples) {
    d2 <- as.matrix(stats::dist(v[, columns, drop = FALSE]))^2
    h2 <- stats::median(d2[upper.tri(d2)])
    lapply(multiples, function(m) exp(-d2 / (m^2 * h2)))
  }
  K <- setNames(gaussian(seq_len(ncol(v)), wide), paste0("m", wide))
  if (ncol(v) > 1) {
    for (j in seq_len(ncol(v))) K[[paste0("c", j)]] <- gaussian(j, 1)[[1]]
    for (S in utils::combn(ncol(v), 2, simplify = FALSE)) {
      K[[paste0("c", S[1], "c", S[2])]] <- gaussian(S, 1)[[1]]
    }
  }
  K
}

# The standardized W of every pair of kernels (rows, named "<x>|<y>") for
# the data (first column) and the B permutations of y's rows.
standardized_w <- function(vars) {
  n <- NROW(vars$y)
  center <- function(K) {
    r <- rowMeans(K)
    K - outer(r, r, "+") + mean(K)
  }
  KX <- vapply(kernels_of(vars$x), function(K) as.vector(center(K)),
               numeric(n * n))
  LY <- vapply(kernels_of(vars$y), as.vector, numeric(n * n))
  W <- array(0, c(ncol(KX), ncol(LY), B + 1))
  for (b in seq_len(B + 1)) {
    p <- if (b == 1) seq_len(n) else sample.int(n)
    index <- as.vector(outer(p, (p - 1) * n, "+"))
    W[, , b] <- crossprod(KX, LY[index, , drop = FALSE]) / n
  }
  W <- matrix(W, ncol = B + 1)
  rownames(W) <- as.vector(outer(colnames(KX), colnames(LY), paste, sep = "|"))
  z <- (W - rowMeans(W)) / apply(W, 1, stats::sd)
  z[!is.finite(z)] <- 0
  z
}

# For each column of a statistic's values over the data and the replicates,
# its permutation p-value among all the columns (ties counted against it).
rank_p <- function(t) {
  (length(t) + 1 - rank(t, ties.method = "min")) / length(t)
}

# Components of the statistics: Q (w_test()'s form, shrinkage 0.05, the rise
# counted twice) or the largest z over rows, and one row alone.
# A factor's kernel is the same at every multiple: its repeated rows count
# once, as the engine would compute them once.
q_of <- function(z, rows) {
  z <- z[rows, , drop = FALSE]
  Bexil:::scales_statistic(z[!duplicated(z), , drop = FALSE], 0.05, 2)
}
diagonal <- function(multiples) paste0("m", multiples, "|m", multiples)
pairs_of <- function(mx, my) {
  as.vector(outer(paste0("m", mx), paste0("m", my), paste, sep = "|"))
}

# A weighted min-p over components, each a statistic over the columns:
# min_k p_k / w_k, itself calibrated by the same permutations.
weighted_minp <- function(components, weights) {
  p <- vapply(components, rank_p, numeric(length(components[[1]])))
  -apply(sweep(p, 2, weights, "/"), 1, min)
}

# Every candidate's statistic over the columns; its p-value is the data
# column's rank_p.
candidate_statistics <- function(z) {
  subsets <- grep("^c[0-9]", sub("\\|.*", "", rownames(z)), value = FALSE)
  subsets <- rownames(z)[subsets]
  subsets <- subsets[sub(".*\\|", "", subsets) == "m1"]
  med <- z["m1|m1", ]
  fine <- z["m0.125|m0.125", ]
  Q <- q_of(z, diagonal(2^(4:-2)))
  s <- list(
    median = med,
    "Q 16-1/4" = Q,
    "Q 16-1/8" = q_of(z, diagonal(wide)),
    "min-p 16-1/8" = weighted_minp(lapply(diagonal(wide), function(r) z[r, ]),
                                   rep(1, length(wide))),
    "pairs {4,1,1/4,1/8}^2, min-p" = weighted_minp(
      lapply(pairs_of(c(4, 1, 1/4, 1/8), c(4, 1, 1/4, 1/8)),
             function(r) z[r, ]), rep(1, 16)),
    "pairs {16,4,1,1/4,1/8}^2, Q" = q_of(z, pairs_of(c(16, 4, 1, 1/4, 1/8),
                                                     c(16, 4, 1, 1/4, 1/8))),
    "pairs {4,1,1/4,1/8}^2, Q" = q_of(z, pairs_of(c(4, 1, 1/4, 1/8),
                                                  c(4, 1, 1/4, 1/8))),
    "pairs {16,1,1/8}^2, Q" = q_of(z, pairs_of(c(16, 1, 1/8), c(16, 1, 1/8))),
    "pairs {16,...,1/8}^2 (64), Q" = q_of(z, pairs_of(wide, wide)),
    "pairs {16,4,1,1/4,1/8}^2, largest z" = apply(
      z[pairs_of(c(16, 4, 1, 1/4, 1/8), c(16, 4, 1, 1/4, 1/8)), ], 2, max))
  for (m in wide) s[[paste("single", m)]] <- z[diagonal(m), ]
  # Weighted min-p of the median scale, Q and the finest scale.
  for (w in list(c(2, 1, 1), c(3, 1, 1), c(2, 2, 1), c(4, 2, 1))) {
    s[[paste0("min-p(median, Q, 1/8) w ", paste(w, collapse = ":"))]] <-
      weighted_minp(list(med, Q, fine), w / sum(w))
  }
  s[["min-p(median, Q)"]] <- weighted_minp(list(med, Q), c(1, 1) / 2)
  s[["min-p(median, 1/8)"]] <- weighted_minp(list(med, fine), c(1, 1) / 2)
  s[["min-p(median, 1/4, 1/8)"]] <- weighted_minp(
    list(med, z["m0.25|m0.25", ], fine), c(1, 1, 1) / 3)
  if (length(subsets)) {
    sub_z <- lapply(subsets, function(r) z[r, ])
    s[["subsets, min-p"]] <- weighted_minp(c(list(med), sub_z),
                                           rep(1, 1 + length(sub_z)))
    s[["subsets, largest z"]] <- apply(z[c("m1|m1", subsets), ], 2, max)
    # The pairs of multiples with the subsets: both in one Q, or the pairs'
    # Q and the subsets' largest z by an even min-p of the two.
    pairs5 <- pairs_of(c(16, 4, 1, 1/4, 1/8), c(16, 4, 1, 1/4, 1/8))
    s[["Q of pairs and subsets"]] <- q_of(z, c(pairs5, subsets))
    s[["Q of pairs 3^2 and subsets"]] <- q_of(
      z, c(pairs_of(c(16, 1, 1/8), c(16, 1, 1/8)), subsets))
    s[["min-p(pairs Q, subsets largest z)"]] <- weighted_minp(
      list(s[["pairs {16,4,1,1/4,1/8}^2, Q"]], s[["subsets, largest z"]]),
      c(1, 1) / 2)
    # The subsets as one component beside the median, Q and 1/8.
    subset_minp <- weighted_minp(sub_z, rep(1, length(sub_z)))
    for (w in list(c(2, 1, 1, 1), c(2, 1, 1, 2), c(3, 1, 1, 2))) {
      s[[paste0("min-p(median, Q, 1/8, subsets) w ",
                paste(w, collapse = ":"))]] <-
        weighted_minp(list(med, Q, fine, subset_minp), w / sum(w))
    }
  }
  s
}

peers <- function(vars) {
  x <- if (is.factor(vars$x)) stats::model.matrix(~ vars$x - 1) else
    as.matrix(vars$x)
  y <- as.matrix(vars$y)
  seed <- sample.int(.Machine$integer.max, 1)
  c(energy = energy::dcov.test(x, y, R = B)$p.value,
    Ball = unname(Ball::bcov.test(x, y, num.permutations = B,
                                seed = seed)$p.value),
    "median (w_test)" = w_test(vars$x, vars$y, B = B, threads = 1,
                               progress = FALSE)$p.value,
    "Q (w_test)" = w_test(vars$x, vars$y, bandwidth = "multiscale", B = B,
                          threads = 1, progress = FALSE)$p.value)
}

one_set <- function(vars) {
  s <- candidate_statistics(standardized_w(vars))
  c(vapply(s, function(t) rank_p(t)[1], numeric(1)), peers(vars))
}

run_cell <- function(name, sets, directory, fresh) {
  alternative <- alternatives[[name]]
  seed <- match(name, names(alternatives))
  p <- NULL
  for (i in seq_len(sets)) {
    set.seed(900000 + 10000 * seed + i + fresh)
    row <- one_set(alternative$make(alternative$n))
    p <- rbind(p, row)
  }
  rownames(p) <- NULL
  saveRDS(p, file.path(directory, paste0("candidates-", name, ".rds")))
  p
}

print_table <- function(directory) {
  for (name in names(alternatives)) {
    file <- file.path(directory, paste0("candidates-", name, ".rds"))
    if (!file.exists(file)) next
    p <- readRDS(file)
    rate <- colMeans(p <= 0.05, na.rm = TRUE)
    se <- sqrt(rate * (1 - rate) / nrow(p))
    cat(sprintf("\n%s, n = %d, %d data sets\n", name, alternatives[[name]]$n,
                nrow(p)))
    cat(sprintf("  %-45s %5.1f (%.1f)\n", colnames(p), 100 * rate, 100 * se),
        sep = "")
    # Paired differences of the pairs' Q from the references, on the same
    # data sets: rejections of one minus the other, with its standard error.
    # (The Q of the pairs and subsets is the pairs' Q on a variable of one
    # column.)
    for (j in intersect(c("pairs {16,4,1,1/4,1/8}^2, Q",
                          "Q of pairs and subsets"), colnames(p))) {
      for (k in c("median (w_test)", "Q (w_test)", "Ball", "energy")) {
        d <- (p[, j] <= 0.05) - (p[, k] <= 0.05)
        cat(sprintf("  %s minus %-20s %+5.1f (%.1f)\n", j, k, 100 * mean(d),
                    100 * stats::sd(d) / sqrt(length(d))))
      }
    }
  }
}

if (length(args) >= 1 && args[1] == "table") {
  print_table(if (length(args) >= 2) args[2] else ".")
} else {
  sets <- if (length(args) >= 1) as.integer(args[1]) else 300L
  chosen <- if (length(args) >= 2) strsplit(args[2], ",")[[1]] else
    names(alternatives)
  directory <- if (length(args) >= 3) args[3] else "."
  fresh <- if (length(args) >= 4) as.integer(args[4]) else 0L
  for (name in chosen) {
    if (is.null(alternatives[[name]])) stop("no cell named ", name)
    seconds <- system.time(run_cell(name, sets, directory, fresh))[["elapsed"]]
    cat(sprintf("%s: %d data sets in %.0f s\n", name, sets, seconds))
  }
}
