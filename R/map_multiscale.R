# The multiscale dependence map: the map of the data at each multiple of
# the multiscale grid (at_multiple() of the median-heuristic bandwidths,
# map_scale() with the map's own p-values there), and each row's p-value
# Bonferroni's over the scales where the row's W sees the data. W and the
# strength are those of the median scale, so that they are the median map's;
# the scale whose p-value was the smallest is kept for each row.
map_multiscale <- function(prepared, given, response, method, B, adjust,
                           multiples, threads, workers, progress, call) {
  S <- length(multiples)
  maps <- lapply(multiples, function(multiple) {
    at <- at_multiple(prepared, multiple)
    # A wide scale can make every kernel 1 to within rounding, or lose the
    # gamma moments to it, where the median scale (checked by the caller)
    # did not: that scale sees nothing and is left out.
    flat <- flatness(at)
    if (flat$flat || (method == "gamma" && flat$varying >= 2 &&
                      flat$product < gamma_flat_limit)) {
      return(NULL)
    }
    map_scale(at, response, method, B, threads, workers, progress, call,
              scales = S)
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
  p_value <- vapply(seq_len(R), function(r) {
    bonferroni_scales(p[r, usable[r, ]])
  }, numeric(1))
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
  result <- map_result(prepared, given, rows, p_value, adjust, response,
                       method, permuted, gamma_p_value)
  result$table$scale <- smallest
  result$multiples <- multiples
  result$scale.p.value <- p
  result$scale.strength <- strength
  result
}
