# The tails of a gamma map's pairs against many permutations of single data
# sets: for each pair of 8 independent columns, W under permutations of one
# variable's rows (dense kernel matrices; above 3000 rows, each kernel's
# pivoted Cholesky factor taken to a remaining diagonal of 1e-10, with
# which W = |A' B|^2 / n for the centered factors A and B costs n r^2 a
# permutation rather than n^2; the factors of t (3) columns take every row
# alone as a pivot, r = 70 at 10,000 rows and 87 at 30,000, so that at
# 100,000 rows a permutation takes a second or more), and the share of
# those W whose
# p-value by the map's own tail of that pair (its large-sample law at the
# pair's exact permutation mean and variance, from the map's spectra) is at
# most each level, over the level. 1 is an exact tail; above 1, the tail is
# too light there.
#   Rscript bench/map_pair_permutations.R [data sets] [rows] [permutations]
#     [seed] [kind: t3 or normal] [pairs of each data set, at most 28]
library(Bexil)
arguments <- commandArgs(trailingOnly = TRUE)
sets <- if (length(arguments) >= 1) as.integer(arguments[1]) else 5L
n <- if (length(arguments) >= 2) as.integer(arguments[2]) else 300L
permutations <- if (length(arguments) >= 3) as.integer(arguments[3]) else 5000L
seed <- if (length(arguments) >= 4) as.integer(arguments[4]) else 59000L
kind <- if (length(arguments) >= 5) arguments[5] else "t3"
per_set <- if (length(arguments) >= 6) as.integer(arguments[6]) else 28L
levels <- c(0.05, 0.01, 0.001)
internal <- asNamespace("Bexil")

# The map's rows, moments and spectra, kept from its call of map_tails().
kept <- new.env()
original <- get("map_tails", internal)
unlockBinding("map_tails", internal)
assign("map_tails", function(prepared, rows, n, moments, both, averages,
                             spectra, call) {
  assign("tails", list(rows = rows, moments = moments, spectra = spectra), kept)
  original(prepared, rows, n, moments, both, averages, spectra, call)
}, internal)

centered <- function(K) {
  K <- sweep(K, 1, rowMeans(K))
  sweep(K, 2, colMeans(K))
}

# The centered pivoted Cholesky factor of the Gaussian kernel of the column
# z, pivots on the largest diagonal left, until it is below 1e-10.
centered_factor <- function(z) {
  G <- matrix(0, length(z), 0)
  rest <- rep(1, length(z))
  while (max(rest) > 1e-10) {
    i <- which.max(rest)
    g <- exp(-(z[i] - z)^2)
    if (ncol(G) > 0) g <- g - G %*% G[i, ]
    g <- c(g) / sqrt(rest[i])
    G <- cbind(G, g)
    rest <- pmax(rest - g^2, 0)
    rest[i] <- 0
  }
  sweep(G, 2, colMeans(G))
}
factored <- n > 3000

set.seed(seed)
share <- numeric(length(levels))
tested <- 0
for (s in seq_len(sets)) {
  x <- if (kind == "t3") matrix(rt(8 * n, 3), n) else matrix(rnorm(8 * n), n)
  map <- w_map(x, threads = if (factored) 4 else 1, progress = FALSE)
  tails <- kept$tails
  scaled <- sweep(scale(x), 2, unname(map$bandwidth), "/")
  kernels <- lapply(1:8, function(v) {
    if (factored) return(centered_factor(scaled[, v]))
    centered(exp(-as.matrix(dist(scaled[, v]))^2))
  })
  pairs <- which(tails$rows$index[, 2] > 0)[seq_len(per_set)]
  for (r in pairs) {
    i <- tails$rows$index[r, ]
    A <- kernels[[i[1]]]
    B <- kernels[[i[2]]]
    w_of <- if (factored) {
      function(order) sum(crossprod(A, B[order, , drop = FALSE])^2) / n
    } else {
      function(order) sum(A * B[order, order]) / n
    }
    stopifnot(abs(w_of(seq_len(n)) - tails$rows$w[r]) <= 1e-6 * tails$rows$w[r])
    w <- vapply(seq_len(permutations), function(p) w_of(sample.int(n)), numeric(1))
    found <- .Call(internal$pair_tails_cpp, w,
                   rep(tails$moments[1, r], permutations),
                   rep(tails$moments[2, r], permutations),
                   tails$spectra$parts, tails$spectra$leading,
                   matrix(tails$spectra$sides[r, ], permutations, 2, byrow = TRUE))
    # Replicates so far out that the saddlepoint fails are beyond every level.
    p <- ifelse(found[3, ] == 0, found[1, ], 0)
    share <- share + vapply(levels, function(a) mean(p <= a), numeric(1))
    tested <- tested + 1
  }
}
cat(sprintf(paste("%s columns, %d rows, %d data sets, %d pairs, %d permutations",
                  "each (seed %d): the share of permutations whose p-value is at",
                  "most each level, over the level\n"),
            kind, n, sets, tested, permutations, seed))
print(round(setNames(share / tested / levels, levels), 3))
