# Statistics over kernel families for the aggregated test, all scored on
# the same permutations of each data set: the engine's replicates of the
# widest family, every pair of {16, 4, 1, 1/4, 1/8} times x's and y's
# median bandwidths, the multiscale test's shared multiples and the subsets
# of columns, each member's W standardized by its exact permutation
# moments; each statistic below is a fixed function of some of those rows,
# over the data and B = 199 replicates alike, so each has an exact
# permutation p-value. Rejection rates at 5% (docs/power.md, "the
# aggregated test").
#   Rscript bench/aggregated_variants.R [sets] [seed] [kinds, comma-separated]
suppressPackageStartupMessages(library(Bexil))
arguments <- commandArgs(trailingOnly = TRUE)
sets <- if (length(arguments) >= 1) as.integer(arguments[1]) else 300L
seed <- if (length(arguments) >= 2) as.integer(arguments[2]) else 777L
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "dependence_kinds.R"))
cells <- c(list(
  codes = list(n = 100, make = function(n) {
    f <- sample(3, n, TRUE)
    list(x = f, y = rnorm(n, c(0, 0.4, 0.8)[f]))
  })), scale_cells, list(
  level = list(n = 100, make = dependence_kinds$level_normal)))
place <- stats::setNames(seq_along(cells), names(cells))
if (length(arguments) >= 3) cells <- cells[strsplit(arguments[3], ",")[[1]]]
B <- 199
ns <- asNamespace("Bexil")
assignInNamespace("aggregated_multiples", c(16, 4, 1, 1 / 4, 1 / 8), "Bexil")

# Each column's permutation p-value among all the columns, ties against it.
column_p <- function(t) (length(t) + 1 - rank(t, ties.method = "min")) / length(t)

# The standardized W of the widest family (rows, named "<x> <y>") for the
# data (first column) and B replicates.
family_z <- function(data) {
  variables <- ns$as_variables(data$x, data$y, list(x = "x", y = "y"), "fail", NULL)
  prepared <- ns$prepare_variables(variables, "gaussian", "median", TRUE, NULL)
  family <- ns$aggregated_family(prepared, variables, "gaussian", TRUE, NULL)
  n <- nrow(prepared$scaled)
  passes <- lapply(family$members, function(m) ns$kernel_pass(m, TRUE, TRUE, 1L))
  w <- vapply(passes, function(p) p$W, numeric(1))
  moments <- vapply(passes, function(p) ns$scale_moments(p$averages, n)[, 1], numeric(2))
  used <- which(ns$beyond_rounding(moments["sd", ], moments["mean", ]))
  sides <- lapply(1:2, function(v) ns$aggregated_side(family, prepared, v))
  at <- family$at[, used, drop = FALSE]
  storage.mode(at) <- "integer"
  bases <- lapply(passes[used], function(p) list(as.vector(p$base$row_means), p$base$M3))
  replicates <- .Call(ns$w_family_replicates_cpp, sides[[1]], sides[[2]], at, bases, as.integer(B), 1L)
  z <- (cbind(w[used], replicates) - moments["mean", used]) / moments["sd", used]
  rownames(z) <- paste(family$labels[1, used], family$labels[2, used])
  z
}

statistics <- function(z) {
  label <- rownames(z)
  multiple <- strsplit(label, " ")
  subset <- grepl("^columns", label)
  pairs_of <- function(m) {
    grid <- ns$format_multiple(m)
    subset | vapply(multiple, function(l) all(l %in% grid) && length(l) == 2, logical(1))
  }
  shared_names <- ns$format_multiple(ns$multiscale_multiples)
  shared <- label %in% paste(shared_names, shared_names)
  q <- function(rows) ns$scales_statistic(z[rows, , drop = FALSE])
  nine <- q(pairs_of(c(16, 1, 1 / 8)))
  across <- q(shared)
  p_nine <- column_p(nine)
  p_across <- column_p(across)
  list(
    "Q over the nine pairs and subsets" = nine,
    "Q over {16, 4, 1, 1/8}^2 and subsets" = q(pairs_of(c(16, 4, 1, 1 / 8))),
    "Q over {16, 4, 1, 1/4, 1/8}^2 and subsets" = q(pairs_of(c(16, 4, 1, 1 / 4, 1 / 8))),
    "Q over the nine pairs, the shared multiples and subsets" =
      q(pairs_of(c(16, 1, 1 / 8)) | shared),
    "Q over the shared multiples (the multiscale test)" = across,
    "min-p of the two Q (built)" = -pmin(p_nine, p_across),
    "min-p weighted 0.8 : 1.2" = -pmin(p_nine / 0.8, p_across / 1.2),
    "min-p weighted 0.5 : 1.5" = -pmin(p_nine / 0.5, p_across / 1.5),
    "Fisher's sum of the two log p" = -log(p_nine) - log(p_across))
}

for (name in names(cells)) {
  cell <- cells[[name]]
  set.seed(seed + place[[name]])
  rejected <- replicate(sets, {
    t <- statistics(family_z(cell$make(cell$n)))
    vapply(t, function(s) column_p(s)[1] <= 0.05, logical(1))
  })
  rate <- rowMeans(rejected)
  cat(sprintf("%s, n = %d:\n", name, cell$n))
  cat(sprintf("  %-58s %5.1f\n", names(rate), 100 * rate), sep = "")
}
