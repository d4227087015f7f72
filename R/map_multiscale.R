# The multiscale dependence map: the map of the data at each multiple of
# the multiscale grid (at_multiple() of the median-heuristic bandwidths,
# map_scale() with the map's own p-values there), and each row's p-value
# over the scales where the row's W sees the data: with the gamma method
# Bonferroni's; with permutations, those of every scale drawn from the same
# permutations, the permutation p-value of the row's largest score over
# the scales (join_scales()), whose replicates give the joint null of the
# rows for Westfall and Young's adjustment as well. W and the strength are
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
    if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      stats::runif(1)
    }
    start <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  }
  joint <- NULL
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
    map <- map_scale(at, response, method, B, threads, workers, progress,
                     call)
    if (permutation) {
      joint <<- join_scales(joint, map$null)
      map$null <- NULL
    }
    map
  })
  median <- maps[[which(multiples == 1)]]
  rows <- median$rows
  R <- nrow(rows$index)
  # Each scale's p-value of each row, NA where the scale is left out or the
  # row's W is blind there.
  p <- matrix(NA_real_, R, S, dimnames = list(NULL, format_multiple(multiples)))
  gamma <- p
  strength <- p
  permuted <- numeric(R)
  for (s in seq_len(S)) {
    map <- maps[[s]]
    if (is.null(map)) next
    strength[, s] <- map$rows$strength
    seen <- !map$blind
    p[seen, s] <- map$p.value[seen]
    if (!is.null(map$gamma.p.value)) gamma[seen, s] <- map$gamma.p.value[seen]
    permuted <- permuted + map$permuted
  }
  usable <- !is.na(p)
  p_value <- if (permutation) joint_p_values(joint) else
    vapply(seq_len(R), function(r) bonferroni_scales(p[r, usable[r, ]]),
           numeric(1))
  # A row with a side that never varies, or that tells every row apart, has
  # the same W under every permutation at every scale: no scale sees it.
  visible <- prepared$varying[rows$index[, 1]] & rows$varying &
    !identifier_rows(prepared, rows)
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

# The joint null of the rows over the scales so far (NULL before the first)
# and one more scale's (map_permutation_p_values()): each row's largest
# score over the scales where it enters the maximum, for every replicate,
# for the data and for the data less their ties. The scales' scores are
# gamma tails on one scale, so the largest is the row's smallest gamma
# p-value over the scales, and its replicates under the same permutations
# calibrate it: no factor for the number of scales.
join_scales <- function(joint, null) {
  out <- !null$kept
  null$scores[, out] <- -Inf
  null$observed[out] <- -Inf
  null$reached[out] <- -Inf
  null <- null[c("scores", "observed", "reached", "kept")]
  if (is.null(joint)) return(null)
  list(scores = pmax(joint$scores, null$scores),
       observed = pmax(joint$observed, null$observed),
       reached = pmax(joint$reached, null$reached),
       kept = joint$kept | null$kept)
}

# Each row's permutation p-value of its largest score over the scales:
# 1 + the replicates that reach it, over B + 1; 1 where no scale sees the
# row. At least the smallest of its scales' p-values, at most their sum.
joint_p_values <- function(joint) {
  B <- nrow(joint$scores)
  vapply(seq_along(joint$kept), function(r) {
    if (!joint$kept[r]) return(1)
    (1 + sum(joint$scores[, r] >= joint$reached[r])) / (B + 1)
  }, numeric(1))
}
