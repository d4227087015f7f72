# The null distribution of the multiscale test (R/multiscale.R): Q against
# its replicates under permutations shared by every scale, or Bonferroni's
# bound over the scales' gamma null distributions; the multiscale map
# (R/map_multiscale.R) takes the same for each of its rows.

# The rounding level of Q, a quadratic form of standardized W of order 1
# whatever the data: its ties are those of a relative sqrt(epsilon), and
# of sqrt(epsilon) itself where Q is near 0.
q_rounding <- sqrt(.Machine$double.eps)

# The multiscale null distribution of prepared variables, in the shape of
# every null distribution of the package, with the scale table and the
# usable scales. With permutations, the statistic Q (scales_statistic()),
# its B replicates, one permutation per replicate shared by every scale, and
# their p-value; with keep_scales, also every replicate's standardized W at
# every scale (an S x B matrix; for studies of the grid). With the gamma
# method, Z, the largest standardized W, and the smallest of the usable
# scales' p-values (gamma_null() with that scale's exact permutation mean
# and variance, as w_test() at one scale) times their number, at most 1:
# Bonferroni's bound holds whatever the dependence between the scales; its
# measured level is in docs/power.md. `parameter` is B, or the number of
# usable scales.
multiscale_null <- function(prepared, method, B, threads, workers, progress,
                            call, multiples = multiscale_grid(prepared, call),
                            keep_scales = FALSE) {
  n <- nrow(prepared$scaled)
  permutation <- method == "permutation"
  if (permutation && n < 4) {
    abort(sprintf(paste(
      "bandwidth = \"multiscale\" standardizes W by its permutation variance,",
      "which needs at least 4 rows; the data have %d. Use bandwidth =",
      "\"median\"."), n), call)
  }
  if (!permutation) check_gamma_rows(n, sum(prepared$varying), call)
  opened <- open_scales(prepared, multiples, threads, workers, call, progress)
  scales <- opened$scales
  table <- opened$table
  used <- opened$used
  found <- list(scales = table, used = used)
  if (!permutation) {
    varying <- prepared$varying
    # A law too skewed for the gamma approximation at several scales is
    # said once.
    skewed <- NULL
    keep_first <- function(w) {
      if (startsWith(conditionMessage(w), skewed_message)) {
        if (is.null(skewed)) skewed <<- w
        invokeRestart("muffleWarning")
      }
    }
    p <- withCallingHandlers(vapply(used, function(s) {
      at <- at_multiple(prepared, multiples[s])
      averages <- scales$averages[[s]]
      gamma_null(scales$w[s], averages, n, prepared$names[varying],
                 at$bandwidth[varying], call,
                 c(mean = scales$mean[[s]], variance = scales$sd[[s]]^2),
                 function() variable_spectra(at, averages, threads),
                 at_scale = TRUE,
                 exact_skewness = mutual_skewness(at, scales$bases[[s]],
                                                  averages, threads))$p.value
    }, numeric(1)), warning = keep_first)
    if (!is.null(skewed)) warning(skewed)
    return(c(list(statistic = if (length(used) == 0) 0 else max(table$z[used]),
                  p.value = bonferroni_scales(p),
                  parameter = c(scales = length(used)), replicates = NULL),
             found))
  }
  if (length(used) == 0) {
    return(c(scales_permutation_null(numeric(0), NULL, numeric(0),
                                     numeric(0), B), found))
  }
  widest <- at_multiple(prepared, multiples[1])
  # A replicate takes one exp per pair and column, and from one scale to
  # the next a power of each variable's kernel.
  replicates <- do.call(cbind, run_replicates(
    list(scaled = widest$scaled, sizes = widest$sizes,
         kernel = widest$engine_kernel, bases = scales$bases),
    length(prepared$sizes), B,
    here = quote(.Call(w_multiscale_replicates_cpp, scaled, sizes, kernel,
                       bases, m, threads)),
    there = quote(.Call(w_multiscale_replicates_cpp, scaled, sizes, kernel,
                        bases, piece, threads)),
    bind = cbind,
    weight = ncol(widest$scaled) + length(scales$bases) * length(widest$sizes),
    workers, threads, call, progress, "permutation replicates",
    keep = function(w) w[used, , drop = FALSE]))
  null <- scales_permutation_null(scales$w[used], replicates, scales$mean[used],
                                  scales$sd[used], B)
  standardized <- null$standardized
  null$standardized <- NULL
  c(null, found, list(kept = if (keep_scales) standardized))
}

# The permutation null distribution of Q for one test: `w`, its W at each
# usable scale, `replicates`, W at the same scales under B permutations of
# the rows (a scales-by-B matrix, a column per permutation, shared by every
# scale), each scale standardized by its exact permutation `mean` and `sd`
# (scale_moments()). Q of the data (scales_statistic()) against Q of the
# replicates (permutation_null() at Q's rounding), with the standardized
# replicates; where no scale is usable, Q and its replicates are 0 and the
# p-value is 1. w_test()'s multiscale test and each row of the multiscale
# map by permutations (map_multiscale_q()) both come here, so that a row of
# the map and w_test() of its two variables are the same test.
scales_permutation_null <- function(w, replicates, mean, sd, B) {
  if (length(w) == 0) return(permutation_null(0, numeric(B), q_rounding))
  standardized <- (replicates - mean) / sd
  q <- scales_statistic(cbind((w - mean) / sd, standardized))
  c(permutation_null(q[[1]], q[-1], q_rounding),
    list(standardized = standardized))
}

# The p-value over several scales from each usable scale's own p-value: the
# smallest times their number, at most 1 (Bonferroni's bound, valid whatever
# the dependence between the scales and whatever each scale's method); 1
# where no scale is usable.
bonferroni_scales <- function(p) {
  if (length(p) == 0) return(1)
  min(1, length(p) * min(p))
}
