# The multiscale dependence map: the map of the data at each multiple of
# the multiscale grid (at_multiple() of the median-heuristic bandwidths,
# map_scale() with the map's own p-values there), and each row's p-value
# over the scales, that of w_test(bandwidth = "multiscale") of the row's
# two sides by the same method: with the gamma method Bonferroni's over the
# scales where the row's W sees the data; with permutations, the row's Q
# (map_multiscale_q()) against its replicates, every scale drawn from the
# same permutations, the rows' Q replicates giving their joint null for
# Westfall and Young's adjustment as well. A row with no bandwidth on
# either side (categories, Gram matrices) is the same at every scale and,
# as in w_test(), takes the median scale alone. W and the strength are
# those of the median scale, so that they are the median map's; the scale
# whose p-value was the smallest is kept for each row.
map_multiscale <- function(prepared, given, response, method, B, adjust,
                           multiples, threads, workers, progress, call) {
  S <- length(multiples)
  permutation <- method == "permutation"
  # Every scale starts from the same state of the random number stream, so
  # that replicate b permutes the rows alike at every scale; the stream
  # ends where one scale's replicates leave it.
  if (permutation) {
    check_replicate_memory(B, call, map_row_count(prepared, response), S + 1)
    if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      stats::runif(1)
    }
    start <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  }
  maps <- lapply(multiples, function(multiple) {
    at <- at_multiple(prepared, multiple)
    # A wide scale can make every kernel 1 to within rounding, or lose the
    # gamma moments to it, where the median scale (checked by the caller)
    # did not: that scale sees nothing and is left out.
    flat <- flatness(at)
    if (flat$flat || (method == "gamma" && gamma_flat(flat))) {
      return(NULL)
    }
    if (permutation) assign(".Random.seed", start, envir = globalenv())
    map_scale(at, response, method, B, threads, workers, progress, call,
              scores = FALSE)
  })
  median <- maps[[which(multiples == 1)]]
  rows <- median$rows
  R <- nrow(rows$index)
  # Each scale's p-value of each row, NA where the scale is left out, the
  # row's W is blind there, or the row has no bandwidth and the scale is
  # not the median one.
  p <- matrix(NA_real_, R, S, dimnames = list(NULL, format_multiple(multiples)))
  gamma <- p
  strength <- p
  banded <- banded_rows(prepared, rows)
  for (s in seq_len(S)) {
    map <- maps[[s]]
    if (is.null(map)) next
    strength[, s] <- map$rows$strength
    seen <- !map$blind & (banded | multiples[s] == 1)
    p[seen, s] <- map$p.value[seen]
    if (!is.null(map$gamma.p.value)) gamma[seen, s] <- map$gamma.p.value[seen]
  }
  usable <- !is.na(p)
  # A row with a side that never varies, or that tells every row apart, has
  # the same W under every permutation at every scale: no scale sees it.
  visible <- prepared$varying[rows$index[, 1]] & rows$varying &
    !identifier_rows(prepared, rows)
  joint <- NULL
  if (permutation) {
    joint <- map_multiscale_q(maps, rows, visible & banded, visible,
                              multiples, nrow(prepared$scaled), B)
    p_value <- joint$p.value
    permuted <- rep(B, R)
  } else {
    p_value <- vapply(seq_len(R), function(r) {
      bonferroni_scales(p[r, usable[r, ]])
    }, numeric(1))
    permuted <- numeric(R)
  }
  smallest <- vapply(seq_len(R), function(r) {
    if (visible[r] && any(usable[r, ])) multiples[which.min(p[r, ])] else NA_real_
  }, numeric(1))
  warn_blind(prepared, rows, rowSums(usable) == 0, call)
  warn_identifiers(prepared, rows, call)
  gamma_p_value <- if (method == "gamma") vapply(seq_len(R), function(r) {
    bonferroni_scales(gamma[r, usable[r, ]])
  }, numeric(1))
  if (permutation) warn_resolution(adjust, R, B, call)
  result <- map_result(prepared, given, rows, p_value, adjust, response,
                       method, permuted, gamma_p_value,
                       adjusted_p_values(p_value, adjust, joint))
  result$table$scale <- smallest
  result$multiples <- multiples
  result$scale.p.value <- p
  result$scale.strength <- strength
  result
}

# Each row's Q and its permutation p-value, as w_test(bandwidth =
# "multiscale") computes them for the row's two sides
# (scales_permutation_null()), from the maps at each scale (`maps`, NULL
# where a scale is left out), whose replicates permuted the rows alike at
# every scale: at each scale the row's W and its replicates, standardized
# by the row's exact permutation mean and standard deviation there
# (scale_moments(), from the map's kernel averages of the row's two
# sides), over the scales where those are usable; every scale for the rows
# that `banded` marks, the median one for the other `visible` rows, none
# for the rest (p-value 1). With the rows' joint null for westfall_young():
# every row's Q replicates as its scores (a B-by-R matrix), Q of the data,
# it less its ties, and which rows enter the maximum (some scale usable).
map_multiscale_q <- function(maps, rows, banded, visible, multiples, n, B) {
  R <- nrow(rows$index)
  S <- length(multiples)
  mean <- sd <- matrix(NA_real_, R, S)
  for (s in seq_len(S)) {
    looked <- which(if (multiples[s] == 1) visible else banded)
    if (is.null(maps[[s]]) || length(looked) == 0) next
    averages <- row_averages(maps[[s]]$rows, looked)
    moments <- scale_moments(averages, n, tests = length(looked))
    mean[looked, s] <- moments["mean", ]
    sd[looked, s] <- moments["sd", ]
  }
  usable <- matrix(beyond_rounding(sd, mean), R, S)
  p_value <- numeric(R)
  scores <- matrix(0, B, R)
  observed <- reached <- rep(-Inf, R)
  kept <- rowSums(usable) > 0
  for (r in seq_len(R)) {
    used <- which(usable[r, ])
    w <- vapply(maps[used], function(map) map$rows$w[r], numeric(1))
    replicates <- do.call(rbind, lapply(maps[used], function(map) {
      map$null$replicates[, r]
    }))
    null <- scales_permutation_null(w, replicates, mean[r, used], sd[r, used],
                                    B)
    p_value[r] <- null$p.value
    if (!kept[r]) next
    scores[, r] <- null$replicates
    observed[r] <- null$statistic
    reached[r] <- null$reached
  }
  list(p.value = p_value, scores = scores, observed = observed,
       reached = reached, kept = kept)
}

# Which rows of a map have a bandwidth on some side (a numeric variable
# among the row's two sides, the others included for a variable against
# them): the others are the same at every scale, and w_test() of the row's
# variables looks at the median scale alone (multiscale_grid()).
banded_rows <- function(prepared, rows) {
  owner <- rep(seq_along(prepared$sizes), prepared$sizes)
  numeric <- numeric_kernel_columns(prepared)$numeric
  banded <- vapply(seq_along(prepared$sizes), function(v) {
    any(numeric[owner == v])
  }, logical(1))
  vapply(seq_len(nrow(rows$index)), function(r) {
    i <- rows$index[r, ]
    any(banded[if (i[2] > 0) i else seq_along(banded)])
  }, logical(1))
}

# The number of rows of a map of prepared variables: each against the
# response, or every pair and, from three variables on, each against the
# others (map_rows()).
map_row_count <- function(prepared, response) {
  V <- length(prepared$sizes)
  if (response) return(V - 1)
  V * (V - 1) / 2 + if (V >= 3) V else 0
}
