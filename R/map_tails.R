# The gamma p-values of a map's rows, all at once: for each row what
# row_gamma_null() gives it, with the rows' tails in one call of the engine
# (pair_tails_cpp, which null_tail() calls for one test): a call a row
# would cost a map of 8 variables on 300 rows more than its pass.

# Each row's gamma_null(), with its warning that W does not see the data
# marking the row blind (the map's caller gives one warning for all): the
# row's p-value and whether it is blind. `moments` is the rows' null mean
# and variance (2-by-rows) and `spectra` map_spectra()'s.
row_gamma_null <- function(prepared, rows, r, n, moments, spectra, call) {
  blind <- FALSE
  i <- rows$index[r, ]
  varying <- c(prepared$varying[i[1]], rows$varying[r])
  averages <- row_averages(rows, r)[, varying, drop = FALSE]
  test <- withCallingHandlers(
    gamma_null(rows$w[r], if (all(varying)) averages, n,
               c(prepared$names[i[1]], rows$var2[r])[varying],
               c(prepared$bandwidth[i[1]], rows$bandwidth[r])[varying],
               call, c(mean = moments[1, r], variance = moments[2, r]),
               function() row_spectra(spectra, r)),
    warning = function(w) {
      blind <<- TRUE
      invokeRestart("muffleWarning")
    })
  list(p.value = test$p.value, blind = blind)
}

# row_gamma_null() of every row: `both` marks the rows whose two sides vary
# (the others' p-value is 1), `averages` their kernels' averages side by
# side. The rows whose kernel is flat, or whose tail is unusable (its
# parameters, or a missing value in its spectra, leave no p-value in
# [0, 1]), go through row_gamma_null() itself, in the rows' order: it
# refuses them with their reasons, as the rows one by one would.
map_tails <- function(prepared, rows, n, moments, both, averages, spectra,
                      call) {
  R <- nrow(rows$index)
  p_value <- rep(1, R)
  blind <- logical(R)
  if (!any(both)) return(list(p.value = p_value, blind = blind))
  in_r <- logical(R)
  in_r[both] <- colSums(matrix(flat_kernels(averages), 2)) > 0
  mean <- moments[1, ]
  spread <- sqrt(pmax(moments[2, ], 0))
  blind <- both & !in_r & is.finite(spread) & is.finite(mean) &
    !beyond_rounding(spread, mean)
  tailed <- which(both & !in_r & !blind)
  if (length(tailed) > 0) {
    found <- .Call(pair_tails_cpp, rows$w[tailed], mean[tailed],
                   moments[2, tailed], spectra$parts, spectra$leading,
                   spectra$sides[tailed, , drop = FALSE])
    p <- found[1, ]
    # A warning of the law's shifted gamma marks the row blind, as within
    # row_gamma_null().
    for (k in which(found[3, ] == 1)) {
      r <- tailed[k]
      p[k] <- withCallingHandlers(
        law_moment_tail(found[, k]),
        warning = function(w) {
          blind[r] <<- TRUE
          invokeRestart("muffleWarning")
        })
    }
    sd <- sqrt(moments[2, tailed])
    usable <- is.finite(mean[tailed]) & is.finite(sd) & is.finite(found[2, ]) &
      mean[tailed] > 0 & sd > 0 & is.finite(p) & p >= 0 & p <= 1
    in_r[tailed] <- !usable
    p_value[tailed] <- p
  }
  for (r in which(in_r)) {
    test <- row_gamma_null(prepared, rows, r, n, moments, spectra, call)
    p_value[r] <- test$p.value
    blind[r] <- test$blind
  }
  list(p.value = p_value, blind = blind)
}
