#' Which variables depend on which: a map of dependence
#'
#' `w_map()` tests, in one pass over the pairs of rows, the independence of
#' every pair of variables and of each variable from all the others
#' together, and says how strong each dependence is. It answers the
#' question that follows a rejection by [w_test()]: which variables depend
#' on which?
#'
#' @section What the map holds:
#' - **Every pair** \eqn{(i, j)}: W of the two variables, at the bandwidths
#'   the whole data give them, so that a pair's W is
#'   `w_stat(list(x_i, x_j), bandwidth = c(h_i, h_j))`, and its gamma p-value
#'   that of [w_test()] for the pair, to rounding.
#' - **Each variable against all the others together**, with three variables
#'   or more: the two-variable test of \eqn{x_j} against the variable made of
#'   all the others, whose kernel is the product of their kernels. It sees
#'   dependence that no pair shows: for independent random signs x and y and
#'   z = x y, every pair is independent, but z is a function of (x, y).
#' - **With `y`**: each variable of `x` against `y` only (screening
#'   candidates against one response), in place of the above.
#'
#' @section Strength:
#' The strength of a row is the centered kernel alignment
#' \eqn{\mathrm{HSIC}(i, j) / \sqrt{\mathrm{HSIC}(i, i) \mathrm{HSIC}(j,
#' j)}}{HSIC(i, j) / sqrt(HSIC(i, i) HSIC(j, j))}, in \[0, 1\]: the cosine
#' between the two variables' centered kernel matrices. It is 1 when one
#' variable is a copy of the other (or the same up to a change of units, at
#' the default bandwidths), and near 0 under independence, where it shrinks
#' like \eqn{1 / n}: about 0.01 to 0.05 for independent normal pairs at
#' 100 rows. It compares rows of one map; it is not a correlation (a strong
#' nonlinear dependence such as \eqn{y = x^2} for symmetric x gives about
#' 0.3 to 0.5), and whether a strength is more than chance is the p-value's
#' question.
#'
#' @section P-values and adjustment:
#' With `method = "gamma"` (the default here), each row's p-value is that
#' of [w_test()] with `method = "gamma"` for the row's two variables: the
#' large-sample null distribution of W, rescaled to W's exact mean and
#' variance over the permutations of the rows (for a variable against the
#' others, those of W of the two with the others' product kernel). It draws
#' no random numbers: two calls give the same map. With `method = "permutation"`, each of `B` replicates draws one
#' permutation of the rows per variable, independently, and serves every
#' row of the map at once: a pair's replicate is the W of its two variables
#' so permuted; a variable's replicate against the others permutes that
#' variable alone, the others keeping their rows together (the hypothesis
#' is that the variable is independent of the others, not that they are
#' independent of one another). Each row's p-value is then [w_test()]'s
#' \eqn{(1 + \#\{W_b \ge W\}) / (B + 1)}{(1 + #{W_b >= W}) / (B + 1)}; one
#' replicate costs about what the map's pass costs. The permutations come
#' from the session's random number stream ([set.seed()] makes the map
#' reproducible) and the results do not depend on the number of threads.
#'
#' The p-values are adjusted over all rows of the map, and `p.adjusted` is
#' what to read. With `method = "gamma"`, by [stats::p.adjust()] (Holm's
#' method by default, which holds the family-wise error rate). With
#' `method = "permutation"`, by default (`adjust = "westfall-young"`) by
#' the step-down maximum of Westfall and Young (1993): the replicates
#' permute every row of the map at once, so they give the rows' joint null
#' distribution, and the adjustment pays for the number of rows only as
#' much as their maximum does. Each row's score is its gamma tail (the
#' gamma distribution with the row's exact null mean and variance, on the
#' log scale), which only puts the rows on one scale: the rows in
#' decreasing order of their scores, the k-th row's adjusted p-value is
#' \eqn{(1 + \#\{b: \max_{j \ge k} s_{b j} \ge s_k\}) / (B + 1)}{(1 +
#' #{b: max over j >= k of s_bj >= s_k}) / (B + 1)}, the replicates' largest
#' score over the rows not yet passed against the row's, made nondecreasing
#' along the order (ties as for the row's own p-value). It is at least the
#' row's own p-value, and as small as \eqn{1 / (B + 1)}{1 / (B + 1)} for a
#' row beyond every replicate, where Holm's adjustment of permutation
#' p-values, which holds whatever the rows' dependence, cannot go below m /
#' (B + 1) for m rows: 0.066 for the 66 rows of `mtcars` with `B = 999`,
#' where the default rejects 48 rows. The family-wise error rate is exact
#' when all the variables are independent. When some depend, it rests on
#' the replicates' joint null of the rows whose hypotheses hold being
#' theirs under the data's law (subset pivotality), which the map's
#' replicates, breaking every dependence, only approach; measured with
#' `Rscript bench/w_map_westfall_young.R` (B = 199, 400 data sets of each
#' of 4, 6, 8 and 10 normal columns of 30, 40, 100 and 60 rows), some row
#' whose hypothesis holds was rejected in 4.0% to 6.0% of the data sets
#' of independent columns (standard errors 1.0 to 1.2), in 2.2% to 5.2%
#' where the second column was the first plus noise, and in 3.5% to 4.0%
#' where the first three were random signs x, y and x y, pairwise
#' independent (their pairs' hypotheses hold, not their rows' against the
#' others). Holm's adjustment is valid whatever the dependence, and needs
#' B above 20 m. A map warns where `B` leaves no adjusted p-value a chance
#' to fall below 0.05, and says which `B` would.
#'
#' A row with a side whose categories tell every row apart (a variable of
#' names or identifiers, or for a row against the others, their categories
#' together) has the same W under every permutation of the rows: its
#' p-value is 1 by either method, and a warning names such rows
#' ([w_test()] refuses such data).
#'
#' @section Tails:
#' A map does many tests, and adjusting them demands p-values that are
#' right far into the tail: Holm's first step rejects below 0.05 / 36 for 8
#' variables. The gamma distribution with W's exact mean and variance, used
#' before, has too light a tail there (its skewness is about half of W's):
#' on 8 independent normal columns, Holm rejected some row of the map in
#' 8.5% of 400 data sets of 100 rows and 9.0% to 11.5% from 1000 rows on.
#' The tail used now follows the shape of W's large-sample law (see
#' [w_test()], Gamma method) for the pairs. For a variable against all the
#' others, the large-sample law keeps the flat part of the others' product
#' kernel, which the permutations do not move: rescaled to W's exact
#' variance, its skewness is diluted (0.12 against W's exact 0.22 to 0.30
#' for t (3) columns at 300 rows), and those rows rejected too often. They
#' take the shifted gamma (Pearson type III) with W's exact permutation
#' mean, variance and third moment, where the row's large-sample tail is
#' between 1e-12 and 0.2 (above, the third moment moves the p-value by a
#' few per cent and no adjustment at 0.05 can reject the row; below, no
#' adjustment's threshold is near). The third moment is a closed form in
#' invariants of the two sides' trace-free centered kernels; the trace of
#' the cube of the others' product comes from 8 fixed random sign vectors
#' (Hutchinson's estimate with a control variate, reproducible from call to
#' call) where their spread says it is within a quarter of itself, from its
#' pivoted Cholesky factor where a tenth of the factor's cube survives the
#' centering, and exactly otherwise up to 1000 rows (and always up to 20;
#' `docs/map_tail.md`). With many columns the product of the others'
#' kernels is nearly the identity and that cube was all rounding: of maps
#' of 12 to 20 independent normal or t (3) columns of 100 to 1000 rows, 25%
#' to 91% rejected some row until that was built, and now 1.7% to 4.3%,
#' but for 15 columns of 1000 rows 6.0% and 8.0% on two draws of 300 (all
#' from the pairs, whose rows against the others reject 0% to 0.3%;
#' `Rscript bench/w_map_many_columns.R`). Measured by `Rscript
#' bench/w_map_tails.R` (8 independent columns: normal, t with 3 degrees of
#' freedom, or half categorical; Holm's adjustment; the share of data sets
#' with some row rejected, in per cent, with its standard error; 400 data
#' sets a cell, 800 where two seeds were pooled, 300 or 600 at 3000 rows;
#' t (3) columns of 1000 rows: 4800 data sets; 10,000 rows: 800, 1600 and
#' 500; 100,000 rows: 140 data sets of t (3) columns, 214 of normal and 103
#' of categorical):
#'
#' | rows | normal | t (3) | categorical |
#' |---:|---:|---:|---:|
#' | 50 | 4.5 (1.0) | 5.5 (1.1) | 3.2 (0.9) |
#' | 300 | 3.8 (0.7) | 5.2 (0.8) | 5.8 (1.2) |
#' | 1000 | 5.5 (1.1) | 5.4 (0.3) | 3.5 (0.9) |
#' | 3000 | 4.3 (1.2) | 4.5 (0.8) | 4.7 (1.2) |
#' | 10,000 | 5.1 (0.8) | 5.6 (0.6) | 3.0 (0.8) |
#' | 100,000 | 5.6 (1.6) | 5.0 (1.8) | 1.9 (1.4) |
#'
#' At 100,000 rows the normal columns' first 100 data sets gave 8.0%
#' (2.7), the next 114 3.5% (1.7); the t (3) columns' first 82 3.7% (2.1),
#' the next 58 6.9% (3.3); the categorical cell is still few data sets
#' (`docs/map_tail.md`).
#'
#' At 100,000 rows the kernels' factors used to stop short on heavy-tailed
#' columns, pivoting on rows far from all others, and the map rejected in
#' 10.0% (3.9) of 60 data sets; their pivots are now drawn in proportion
#' to the diagonal left.
#'
#' On the same t (3) data sets the large-sample skewness for every row gave
#' 5.7% (0.8) at 300 rows, 6.2% (0.9) at 1000 and 5.5% (0.9) at 3000, the
#' rows against the others alone 2.0%, 2.5% and 1.5% where they now
#' give 1.6%, 1.4% and 0.5%. The pairs alone rejected in 2.3% to 5.7%.
#' Where an adjusted p-value near 0.05 decides, `method = "permutation"`
#' holds the level exactly. The map costs its pass and, for the tail, a
#' pivoted Cholesky factor of each variable's kernel and of each product of
#' the others', in time linear in the rows, and for each row against the
#' others whose tail is between 1e-12 and 0.2 two more sweeps over the
#' pairs of rows, in time quadratic in the rows: on 8 independent normal
#' columns, one thread, 5 data sets (`Rscript bench/w_map_cost.R
#' 300,1000,3000 5`), the map took about 5.5, 2.9 and 3.4 times one
#' [w_stat()] of the same data at 300, 1000 and 3000 rows, of which the
#' third moment 1.1, 0.65 and 1.6 and the factors 1.8, 0.5 and 0.2; below
#' 1000 rows fixed costs weigh most. Where most rows against the others
#' are near the threshold (8 columns sharing a weak common factor, 3000
#' rows) the third moment takes about 4.4 and the map 6.2.
#'
#' @section Multiscale map:
#' With `bandwidth = "multiscale"` each row of the map is [w_test()]'s
#' multiscale test of the row's two sides, by the map's method. The map
#' looks at the seven scales of that test: each numeric variable's
#' median-heuristic bandwidth times 16, 8, 4, 2, 1, 1/2 and 1/4, the same
#' multiple for all variables at once (categories and Gram matrices have no
#' bandwidth and are the same at every scale). At each scale it is the map
#' of the data at those bandwidths. With the gamma method, each row's
#' p-value is the smallest of its gamma p-values over the scales where its
#' W sees the data, times their number, at most 1 (Bonferroni's bound,
#' valid whatever the dependence between the scales), as
#' `w_test(method = "gamma", bandwidth = "multiscale")` of the pair gives
#' it, and the adjustment over the rows follows. With permutations, every
#' scale takes the same `B` permutations of the map, and each row's
#' statistic is [w_test()]'s Q (see [w_test()], Multiscale test): the row's
#' W at each scale standardized by its exact permutation mean and standard
#' deviation there, over the scales where those are usable, pooled in the
#' same quadratic form, whose second moments come from the data and the
#' row's replicates alike; the row's p-value is
#' \eqn{(1 + \#\{Q_b \ge Q\}) / (B + 1)}{(1 + #{Q_b >= Q}) / (B + 1)}, ties
#' as in [w_test()], and Westfall and Young's adjustment takes the rows'
#' joint null from their Q replicates (Q is every row's score; Q of rows
#' with as many usable scales is on about one scale, and any score that the
#' data fix keeps the level exact: the score only weighs the rows). A row
#' whose sides have no bandwidth (categories, Gram matrices) is the same at
#' every scale and takes the median scale alone, as [w_test()] does. W and
#' the strength are those of the median scale (multiple 1), the median
#' map's; the column `scale` of [as.data.frame()][as.data.frame.w_map()]
#' says which multiple gave each row its smallest p-value of one scale
#' alone (the widest among ties), and [print()][print.w_map()] shows it. It
#' costs seven maps; with permutations it keeps, for the rows' Q, every
#' row's replicates at each scale, 8 (S + 1) R B bytes for R rows, S = 7
#' scales and B replicates (2.3 MB for the 36 rows of 8 variables with `B =
#' 999`; a map beyond 1 GiB is refused). The Laplace kernel is refused, as
#' [w_test()] refuses it; use the exponential kernel.
#'
#' Measured with `Rscript bench/w_map_multiscale.R level 300` and `power
#' 100`, the median and the multiscale map on the same data sets, gamma
#' p-values and Holm's adjustment: on 8 independent normal columns of 100
#' rows, some row of the map was rejected in 2.7% of 300 data sets by the
#' multiscale map (standard error 0.9), and in 5.7% (1.3) by the median map.
#' (Until the build that takes the others' t3 exactly where neither its
#' probes nor its factor give it, the multiscale map rejected 59% of them:
#' at a quarter of the median bandwidths the product of seven kernels is
#' nearly the identity, and the factor's cube of it was rounding.) For
#' \eqn{y = \sin(4 x)}{y = sin(4 x)} plus normal noise, x uniform on
#' \eqn{(0, 2\pi)}{(0, 2 pi)}, 200 rows, with three independent normal
#' columns (15 rows of the map), the multiscale map found the pair x, y in
#' 23% of 100 data sets with noise of standard deviation 1 (standard error
#' 4.2) where the median map found it in 3% (1.7), and in 100% with noise
#' of standard deviation 0.5, where the median map found it in 10% (3.0); a
#' row of the independent columns alone was rejected in at most 2% of the
#' data sets by either map. On 8 columns of 100 rows the multiscale map
#' took 0.13 s on average against 0.048 s for the median map (10 data sets,
#' one thread, in one run, on a loaded machine): seven maps;
#' `w_map(mtcars, bandwidth = "multiscale")` takes about 0.2 s.
#'
#' By permutations (`Rscript bench/w_map_multiscale.R level 400
#' permutation` and `power 100 permutation`, B = 199, Westfall and Young's adjustment, the
#' median map by permutations on the same data sets): on 8 independent
#' normal columns of 100 rows, some row was rejected in 6.2% of 400 data
#' sets by the multiscale map (standard error 1.2) and in 5.0% (1.1) by
#' the median map; for the sine above, the multiscale map found the pair x,
#' y in 16% of 100 data sets with noise of standard deviation 1 (3.7) and
#' in 93% (2.6) with noise of standard deviation 0.5, where the median map
#' found it in 1% and 10%, and a row of the independent columns alone was
#' rejected in at most 1% by either. On 8 columns of 100 rows with B = 199
#' (`cost 10`, one thread), the multiscale map took 0.31 s against 0.064 s
#' for the median map.
#'
#' @inheritParams w_test
#' @param x The data, as for [w_test()]: a matrix or data frame (each column
#'   a variable), a list of variables, or a formula (`~ a + b + c`, or
#'   `y ~ a + b + c` for each of `a`, `b`, `c` against `y`). At least two
#'   variables, or with `y` at least one.
#' @param y A response: each variable of `x` is tested against it alone,
#'   whatever the names of `x`'s variables (the response is `y`, named by
#'   its expression, even where a variable of `x` has that name).
#' @param method `"gamma"` for the gamma approximation (see Tails), or
#'   `"permutation"` for `B` permutation replicates of the whole map.
#' @param B The number of permutation replicates.
#' @param adjust The adjustment of the p-values over the rows of the map:
#'   `"westfall-young"` (with `method = "permutation"` only, and its
#'   default), or any method of [stats::p.adjust()] (`"holm"`, the default
#'   with `method = "gamma"`, `"hochberg"`, `"hommel"`, `"bonferroni"`,
#'   `"BH"`, `"BY"`, `"fdr"`, `"none"`); `NULL` takes the default of the
#'   method. See P-values and adjustment.
#' @param bandwidth As for [w_stat()]; each variable keeps its bandwidth in
#'   every row. Or `"multiscale"` for the map at seven scales around the
#'   median heuristic (see Multiscale map).
#' @param cl As for [w_test()]: the workers share the map's pass over the
#'   pairs of rows and its permutation replicates, with the same results to
#'   the last bit (for the same seed).
#' @return An object of class `"w_map"`, a list with
#'   \item{table}{A data frame with one row per test: `var1`, `var2` (the
#'     other variable's name, or `"(all others)"`), `W`, `strength`,
#'     `p.value` and `p.adjusted`; for the multiscale map also `scale`,
#'     the multiple of the median-heuristic bandwidths that gave the row its
#'     smallest p-value (`NA` where no scale sees the data: where a side
#'     never varies or tells every row apart, or W is blind at every scale).}
#'   \item{names}{The variables' names, each once: a name given twice, or
#'     `"(all others)"`, is made unique as [data.frame()] makes its columns'
#'     names ([make.unique()]: `"a"`, `"a.1"`), with a message.}
#'   \item{response}{With `y`, its name; `NULL` otherwise.}
#'   \item{method}{The method of the p-values.}
#'   \item{adjust}{The adjustment.}
#'   \item{permuted}{For each row, the number of permutation replicates
#'     that gave its p-value (0 with `method = "gamma"`; for the multiscale
#'     map, `B`, the permutations that every scale shares).}
#'   \item{gamma.p.value}{With `method = "gamma"`, each row's p-value (as
#'     `table$p.value`); for the multiscale map, Bonferroni's over the
#'     scales' p-values. `NULL` with permutations.}
#'   \item{multiples, scale.p.value, scale.strength}{For the multiscale map,
#'     the multiples of the scales, a matrix of each row's p-value at each
#'     scale alone, by the map's method (a column per multiple; `NA` where
#'     the scale does not see the row, and for a row without a bandwidth at
#'     every scale but the median one), and one of each row's strength at each scale ([plot()][plot.w_map()]
#'     colours a row by its strength at its `scale`).}
#'   \item{bandwidth, kernel, rows, data.name}{As for [w_test()].}
#' @seealso [as.data.frame.w_map()], [as.matrix.w_map()],
#'   [print.w_map()], [plot.w_map()].
#' @examples
#' # Which of the cars' measurements depend on which?
#' set.seed(1)
#' map <- w_map(mtcars[, c("mpg", "disp", "hp", "wt", "qsec")])
#' map
#' as.data.frame(map)
#' round(as.matrix(map), 2)
#' plot(map)
#'
#' # Dependence that no pair shows: z is the product of two random signs.
#' x <- sample(c(-1, 1), 200, replace = TRUE)
#' y <- sample(c(-1, 1), 200, replace = TRUE)
#' w_map(data.frame(x, y, z = x * y))
#'
#' # Screening: each measurement against the ozone level.
#' w_map(Ozone ~ Solar.R + Wind + Temp + Month, data = airquality,
#'       na.action = na.omit)
#'
#' # A sine of four periods: the median bandwidth smooths it away, a quarter
#' # of it finds it.
#' set.seed(1)
#' u <- runif(200, 0, 2 * pi)
#' waves <- data.frame(u, v = sin(4 * u) + 0.5 * rnorm(200), w = rnorm(200))
#' w_map(waves)
#' w_map(waves, bandwidth = "multiscale")
#' @export
w_map <- function(x, y = NULL,
                  kernel = c("gaussian", "laplace", "exponential", "discrete"),
                  method = c("gamma", "permutation"), B = 999,
                  adjust = NULL, bandwidth = "median", standardize = TRUE,
                  cl = NULL, threads = NULL, progress = interactive(), data,
                  subset, na.action = na.fail) {
  call <- sys.call()
  # The usage lists the kernels; the default is the Gaussian for all.
  if (missing(kernel)) kernel <- "gaussian"
  matched <- match.call()
  response <- FALSE
  written <- NULL
  if (inherits(x, "formula") && length(x) == 3) {
    # y ~ a + b: each of a and b against y, read as ~ a + b + y.
    written <- argument_label(x)
    x <- stats::as.formula(call("~", call("+", x[[3]], x[[2]])),
                           env = environment(x))
    matched$x <- x
    response <- TRUE
  }
  given <- given_data(x, y, matched, parent.frame(), call)
  if (!is.null(written)) {
    # The title shows the formula as it was written.
    given$labels$x <- paste0(written, substring(given$labels$x,
                                                nchar(argument_label(x)) + 1))
  }
  # y, unless given_data() took it as a formula's data.
  response <- response || !is.null(given$y)
  method <- check_choice(method, c("gamma", "permutation"), "method", call)
  if (method == "permutation") B <- check_count(B, "B", call)
  adjust <- check_adjust(adjust, method, call)
  multiscale <- identical(bandwidth, "multiscale")
  check_flag(standardize, "standardize", call)
  check_flag(progress, "progress", call)
  threads <- session_threads(threads, call)
  cl <- check_cluster(cl, call)
  na_action <- check_na_action(na.action, call)
  variables <- map_variables(given, call, na_action)
  variables$names <- map_names(variables$names)
  V <- length(variables$sizes)
  if (V < 2) {
    abort(paste("the map needs at least two variables, or one with y;",
                "x holds 1 variable."), call)
  }
  prepared <- prepare_variables(variables, kernel,
                                if (multiscale) "median" else bandwidth,
                                standardize, call)
  multiples <- if (multiscale) multiscale_grid(prepared, call)
  n <- nrow(prepared$data)
  # As for w_test(): bandwidths so wide that every kernel is 1 to within
  # rounding leave nothing to test.
  flat <- flatness(prepared)
  if (flat$flat) {
    abort(flat_message(prepared,
                       "neither W nor its null distribution carries information"),
          call)
  }
  if (method == "gamma") {
    check_gamma_rows(n, 2, call)
    check_gamma_flatness(prepared, flat, call)
  }
  workers <- start_workers(cl, call)
  on.exit(stop_workers(workers), add = TRUE)
  if (multiscale) {
    return(map_multiscale(prepared, given, response, method, B, adjust,
                          multiples, threads, workers, progress, call))
  }
  scale <- map_scale(prepared, response, method, B, threads, workers,
                     progress, call)
  warn_blind(prepared, scale$rows, scale$blind, call)
  warn_identifiers(prepared, scale$rows, call)
  if (method == "permutation") {
    warn_resolution(adjust, length(scale$p.value), B, call)
  }
  map_result(prepared, given, scale$rows, scale$p.value, adjust, response,
             method, scale$permuted, scale$gamma.p.value,
             adjusted_p_values(scale$p.value, adjust, scale$null))
}

# The map of prepared variables at their bandwidths: the pass, its rows,
# and each row's p-value by `method` (gamma_null() of the row,
# no random numbers; or B permutation replicates of the whole map), the
# replicates behind each (0 for the gamma method), the gamma p-values (NULL
# for permutations), and which rows are blind (W of the row does not see the
# data: its p-value is 1). `scores` as for map_permutation_p_values().
map_scale <- function(prepared, response, method, B, threads, workers,
                      progress, call, scores = TRUE) {
  n <- nrow(prepared$scaled)
  announce_map(prepared, threads, progress)
  permutation <- method == "permutation"
  # The replicates need the kernels' row means, and so does the exact third
  # moment of the rows against the others.
  base <- permutation || !response
  pass <- run_pass(
    prepared,
    here = bquote(.Call(w_map_cpp, scaled, sizes, kernel, .(response),
                        .(base), threads, progress)),
    tile = bquote(.Call(w_map_tile_sums_cpp, scaled, sizes, kernel,
                        .(response), piece, threads, start)),
    join = bquote(.Call(w_map_join_cpp, scaled, sizes, kernel, .(response),
                        parts, .(base))),
    weight = map_weight(prepared), workers, threads, call, progress)
  rows <- map_rows(prepared, pass, response)
  R <- nrow(rows$index)
  if (permutation) {
    null <- map_permutation_p_values(prepared, pass, rows, response, B,
                                     threads, progress, call, workers, scores)
    # Rows that identifier_rows() finds are blind too, for a reason of their
    # own that warn_identifiers() gives.
    blind <- null$blind & !identifier_rows(prepared, rows)
    return(list(rows = rows, p.value = null$p.value, permuted = rep(B, R),
                gamma.p.value = NULL, blind = blind, null = null))
  }
  # The null moments of every row whose two sides vary, in one call.
  both <- prepared$varying[rows$index[, 1]] & rows$varying
  moments <- matrix(NA_real_, 2, length(both))
  averages <- row_averages(rows, both)
  if (any(both)) {
    moments[, both] <- null_moments(averages, n, tests = sum(both))
  }
  spectra <- map_spectra(prepared, pass, rows, both, threads)
  # W of a variable against many others can be blind: their product kernel
  # vanishes off the diagonal. The caller's one warning says which rows.
  tails <- map_tails(prepared, rows, n, moments, both, averages, spectra,
                     call)
  p_value <- tails$p.value
  blind <- tails$blind
  # The rows of a variable against the others: the shifted gamma with W's
  # exact permutation mean, variance and third moment, where the gamma
  # method's tail was usable and the third moment is, and where it can
  # matter (third_moment_p_limit, third_moment_p_floor). A row of two
  # varying sides that W sees has a usable tail: map_tails() stops at any
  # other.
  tailed <- both & !blind & p_value <= third_moment_p_limit &
    p_value >= third_moment_p_floor
  read <- vector("list", R)
  for (r in which(tailed)) read[r] <- list(row_spectra(spectra, r))
  skewness <- others_skewness(prepared, pass, rows, read, moments, tailed,
                              threads)
  third <- which(is.finite(skewness))
  p_value[third] <- moment_tail(rows$w[third], moments[1, third],
                                moments[2, third], skewness[third])
  # W of a row with a side that tells every row apart is the same under
  # every permutation, as its permutation p-value finds; the moments, lost
  # to rounding there, may not. warn_identifiers() says which rows.
  alone <- identifier_rows(prepared, rows)
  p_value[alone] <- 1
  blind <- blind & !alone
  list(rows = rows, p.value = p_value, permuted = integer(R),
       gamma.p.value = p_value, blind = blind)
}

# The kernel_spectra() of the two sides of the rows of the map that `used`
# marks: every row is a test of two variables, the second one variable or
# all the others together, whose kernel is the product of theirs. Each
# kernel is summarized once, for every row it is in: the kernels' parts (a
# column each) and leading eigenvalues, and `sides`, a row of the two
# kernels of each row of the map (NA for the rows not used). The kernels are
# spread over `threads` threads.
map_spectra <- function(prepared, pass, rows, used, threads = 1L) {
  sides <- matrix(NA_integer_, length(used), 2)
  if (!any(used)) return(list(parts = NULL, leading = list(), sides = sides))
  V <- length(prepared$sizes)
  first <- rows$index[used, 1]
  second <- rows$index[used, 2]
  singles <- sort(unique(c(first, second[second > 0])))
  against <- sort(unique(first[second == 0]))
  identity <- diag(V) == 1
  members <- cbind(identity[, singles, drop = FALSE],
                   !identity[, against, drop = FALSE])
  averages <- cbind(pass$averages[, singles, drop = FALSE],
                    if (length(against) > 0) {
                      pass$others_averages[, against, drop = FALSE]
                    })
  found <- kernel_spectra(prepared, members, averages, threads)
  sides[used, 1] <- match(first, singles)
  sides[used, 2] <- ifelse(second > 0, match(second, singles),
                           length(singles) + match(first, against))
  list(parts = found$parts, leading = found$leading, sides = sides)
}

# The kernel_spectra() of row r's two sides, as null_tail() takes them.
row_spectra <- function(spectra, r) {
  sides <- spectra$sides[r, ]
  list(parts = spectra$parts[, sides], leading = spectra$leading[sides])
}

# One warning for the rows of a map whose W does not see the data.
warn_blind <- function(prepared, rows, blind, call) {
  if (!any(blind)) return(invisible())
  warning(simpleWarning(sprintf(paste(
    "no permutation of the rows moves W beyond its rounding for %d",
    "row%s (%s): the kernels' product vanishes off the diagonal, so W",
    "does not see the data, and the p-value is 1; larger bandwidths, or",
    "fewer variables, let it see them."), sum(blind),
    if (sum(blind) > 1) "s" else "", row_labels(prepared, rows, blind)), call))
}

# The first three of the rows `which` marks, as "a ~ b, c ~ d", for warnings.
row_labels <- function(prepared, rows, which) {
  paste(utils::head(paste(prepared$names[rows$index[which, 1]], "~",
                          rows$var2[which]), 3), collapse = ", ")
}

map_result <- function(prepared, given, rows, p_value, adjust, response,
                       method, permuted, gamma_p_value,
                       p_adjusted = stats::p.adjust(p_value, adjust)) {
  # The columns are plain vectors of one length, without names: the table
  # that data.frame() makes of them, without its checks, which cost a map
  # of 8 variables on 300 rows a sixth of its pass.
  table <- list2DF(list(var1 = prepared$names[rows$index[, 1]],
                        var2 = rows$var2, W = rows$w,
                        strength = rows$strength, p.value = p_value,
                        p.adjusted = p_adjusted), nrow(rows$index))
  structure(list(
    table = table, names = prepared$names,
    response = if (response) prepared$names[length(prepared$names)],
    method = method, adjust = adjust, permuted = permuted,
    gamma.p.value = gamma_p_value,
    bandwidth = prepared$bandwidth, kernel = prepared$kernel,
    rows = prepared$rows, n = nrow(prepared$data),
    data.name = if (is.null(given$y)) given$labels$x else
      paste(given$labels$x, "and", given$labels$y)), class = "w_map")
}

# The permutation p-value of every row from B replicates of the whole map,
# each replicate one set of independent row permutations, one per variable,
# drawn from the session's random number stream (see map_replicates in
# w_map_engine.h), in chunks so that an interrupt and the progress report
# come between them. Each row's p-value is w_test()'s rule for its
# replicates. With them, the joint null distribution of the rows for
# westfall_young(): each row's score (row_scores()) for every replicate (a
# B-by-R matrix), for the data, and for the data's W less its ties (the
# least score that reaches the data's); which rows are blind (no replicate
# moves W beyond its ties) and which enter the maximum (neither blind nor
# with a side that does not vary). Without `scores` (the multiscale map,
# whose rows' maximum is of Q), the rows' replicates of W themselves in
# place of the scores, and no scores of the data.
map_permutation_p_values <- function(prepared, pass, rows, response, B,
                                     threads, progress, call, workers = NULL,
                                     scores = TRUE) {
  n <- nrow(prepared$scaled)
  R <- nrow(rows$index)
  # The multiscale map has checked the memory of all its scales at once.
  if (scores) check_replicate_memory(B, call, R)
  V <- length(prepared$sizes)
  # With two variables the pair is the only row: each against the other
  # would repeat it.
  replicates <- do.call(rbind, run_replicates(
    list(scaled = prepared$scaled, sizes = prepared$sizes,
         kernel = prepared$engine_kernel, base = pass$base),
    V + 1, B,
    here = bquote(.Call(w_map_replicates_cpp, scaled, sizes, kernel,
                        .(response), base, NULL, m, threads)),
    there = bquote(.Call(w_map_replicates_cpp, scaled, sizes, kernel,
                         .(response), base, piece, NULL, threads)),
    bind = rbind, weight = map_weight(prepared) + ncol(prepared$scaled),
    workers, threads, call, progress, "permutation replicates of the map",
    keep = function(part) part[, seq_len(R), drop = FALSE]))
  both <- prepared$varying[rows$index[, 1]] & rows$varying
  moments <- matrix(NA_real_, 2, R)
  if (scores && any(both)) {
    moments[, both] <- null_moments(row_averages(rows, both), n,
                                    tests = sum(both))
  }
  p_value <- numeric(R)
  blind <- logical(R)
  kept <- logical(R)
  observed <- reached <- rep(-Inf, R)
  for (r in seq_len(R)) {
    i <- rows$index[r, ]
    others <- if (i[2] > 0) i[2] else setdiff(seq_len(V), i[1])
    flat <- row_flatness(prepared, i[1], others)
    w <- rows$w[r]
    null <- permutation_null(w, replicates[, r], flat$rounding, flat$varying)
    p_value[r] <- null$p.value
    if (flat$varying < 2) next
    lowest <- null$reached
    blind[r] <- all(abs(replicates[, r] - w) <= w - lowest)
    kept[r] <- !blind[r]
    if (!scores) next
    # Without usable exact moments (kernels so flat that they are lost to
    # rounding), those of the replicates and the data together: a function
    # of the B + 1 exchangeable values alike, so the level stays exact.
    if (!usable_moments(moments[, r])) {
      pooled <- c(w, replicates[, r])
      moments[, r] <- c(mean(pooled), stats::var(pooled))
    }
    observed[r] <- row_scores(w, moments[, r])
    reached[r] <- row_scores(lowest, moments[, r])
    replicates[, r] <- row_scores(replicates[, r], moments[, r])
  }
  if (!scores) {
    return(list(p.value = p_value, blind = blind, kept = kept,
                replicates = replicates))
  }
  list(p.value = p_value, blind = blind, kept = kept, scores = replicates,
       observed = observed, reached = reached)
}

usable_moments <- function(moments) {
  all(is.finite(moments)) && moments[1] > 0 && moments[2] > 0
}

# A row's W as the score that Westfall and Young's maximum compares across
# rows: minus the log of the upper tail of the gamma distribution with the
# row's null mean and variance (the map's gamma p-value, on the log scale so
# that the far tail keeps its order), or W itself where no gamma has those
# moments. The rows' null distributions differ widely (a pair against a
# variable and all the others; discrete against continuous variables), so W
# itself would let the widest rows set the maximum. W standardized by its
# mean and variance still lets the most skewed rows set it: on mtcars (999
# replicates), the 11 variables against all the others, a sixth of the 66
# rows, gave 9% of the replicates' maxima of the standardized W and 18% of
# those of the gamma scores, whose skewness follows from the same two
# moments as that of W's null distribution nearly does. Any score
# increasing in W and fixed by the data (or by the data and the replicates
# alike) keeps the level exact: the score only weighs the rows.
row_scores <- function(w, moments) {
  if (!usable_moments(moments)) return(w)
  -stats::pgamma(w, shape = moments[1]^2 / moments[2],
                 scale = moments[2] / moments[1], lower.tail = FALSE,
                 log.p = TRUE)
}

# Westfall and Young's step-down maximum: the rows in decreasing order of
# their scores; the k-th row's adjusted p-value is the share of the
# replicates (with the data, 1 + count over B + 1) whose largest score over
# the rows from the k-th on reaches the k-th row's, made nondecreasing along
# the order. The replicates give the joint null distribution of the rows, so
# no bound for their dependence is paid: Holm's first step multiplies the
# smallest p-value, at least 1 / (B + 1), by the number of rows, where here
# a row whose score is beyond every replicate's maximum gets 1 / (B + 1).
# The maximum is taken of scores rather than of each replicate's own
# permutation p-value (the min-P form): those p-values are ranks among B + 1
# values, and with rows about independent under the null, the smallest of
# them over m rows is 1 / (B + 1) in about m replicates, so that min-P,
# like Holm, could not go below m / (B + 1). Rows that do not enter the
# maximum (blind, or a side that does not vary) get 1. Each adjusted
# p-value is at least the row's own p-value, which it would be but for
# the rounding of the scores. O(B R) after the scores.
westfall_young <- function(null, p_value) {
  adjusted <- rep(1, length(p_value))
  rows <- which(null$kept)
  if (length(rows) == 0) return(adjusted)
  rows <- rows[order(-null$observed[rows], p_value[rows])]
  largest <- rep(-Inf, nrow(null$scores))
  step <- numeric(length(rows))
  for (k in rev(seq_along(rows))) {
    largest <- pmax(largest, null$scores[, rows[k]])
    step[k] <- (1 + sum(largest >= null$reached[rows[k]])) /
      (length(largest) + 1)
  }
  adjusted[rows] <- pmax(cummax(step), p_value[rows])
  adjusted
}

# The adjusted p-values of the rows: Westfall and Young's from the
# permutation replicates' joint null (`null`, map_permutation_p_values()),
# or those of stats::p.adjust().
adjusted_p_values <- function(p_value, adjust, null) {
  if (adjust == "westfall-young") return(westfall_young(null, p_value))
  stats::p.adjust(p_value, adjust)
}

# A warning where B replicates leave no adjusted p-value of m rows a chance
# to fall below 0.05: permutation p-values of at least 1 / (B + 1),
# adjusted. The smallest adjusted p-value is that of every row at the
# smallest raw one (the adjustments are nondecreasing in each p-value):
# 1 / (B + 1) for Westfall and Young's, m / (B + 1) for Holm's.
warn_resolution <- function(adjust, m, B, call) {
  unit <- 2^-40
  factor <- if (adjust == "westfall-young") 1 else
    min(stats::p.adjust(rep(unit, m), adjust)) / unit
  smallest <- min(1, factor / (B + 1))
  if (smallest < 0.05) return(invisible())
  enough <- floor(20 * factor - 1) + 1
  warning(simpleWarning(sprintf(paste(
    "with B = %s permutation replicates, no adjusted p-value of the map can",
    "fall below 0.05: the smallest possible is %s (%s over %d tests of",
    "p-values of at least 1 / (B + 1)); B = %s or more lets it%s."),
    format(B, big.mark = ","), format(smallest, digits = 3),
    adjust_title(adjust), m, format(enough, big.mark = ","),
    if (adjust == "westfall-young") "" else
      ", adjust = \"westfall-young\" from B = 20"), call))
}

# The adjustment in words, for print() and messages.
adjust_title <- function(adjust) {
  switch(adjust,
         "westfall-young" = "Westfall and Young's step-down maximum",
         holm = "Holm's adjustment", hochberg = "Hochberg's adjustment",
         hommel = "Hommel's adjustment",
         bonferroni = "Bonferroni's adjustment",
         BH = , fdr = "Benjamini and Hochberg's adjustment",
         BY = "Benjamini and Yekutieli's adjustment",
         none = "no adjustment")
}

# The map tells its rows, and the cells of as.matrix() and plot(), apart by
# the variables' names, and calls a variable's row against the others
# "(all others)": a name repeated, or that one, is made unique as
# data.frame() makes its columns' names (make.unique()), with a message.
map_names <- function(names) {
  unique <- make.unique(c("(all others)", names))[-1]
  renamed <- unique != names
  if (any(renamed)) {
    message(sprintf(paste(
      "The map names each variable once: %s, as data.frame() would",
      "(make.unique())."), paste(sprintf("\"%s\" renamed \"%s\"",
                                        names[renamed], unique[renamed]),
                                collapse = ", ")))
  }
  unique
}

# The adjustment: by default Westfall and Young's where the permutation
# replicates give the rows' joint null distribution, Holm's otherwise.
check_adjust <- function(adjust, method, call) {
  if (is.null(adjust)) {
    return(if (method == "permutation") "westfall-young" else "holm")
  }
  choices <- c("westfall-young", stats::p.adjust.methods)
  if (!is.character(adjust) || length(adjust) != 1 || is.na(adjust) ||
      !adjust %in% choices) {
    abort(sprintf("adjust must be one of %s (or NULL for the default), not %s.",
                  paste(sprintf("\"%s\"", choices), collapse = ", "),
                  shown_value(adjust)), call)
  }
  if (adjust == "westfall-young" && method != "permutation") {
    abort(paste(
      "adjust = \"westfall-young\" takes the rows' joint null distribution",
      "from the permutation replicates of the map: use method =",
      "\"permutation\", or an adjustment of stats::p.adjust() (\"holm\") with",
      "the gamma p-values."), call)
  }
  adjust
}

# The variables as as_variables() reads them; with y, the variables of x
# (its columns, or its elements) and y last, as one list, so that the rows
# are those that every variable has.
map_variables <- function(given, call, na_action) {
  x <- given$x
  if (is.null(given$y)) {
    return(as_variables(x, NULL, given$labels, na_action, call))
  }
  labels <- given$labels
  if (is.list(x) && !is.data.frame(x)) {
    names <- labels$elements
    if (length(names) != length(x)) {
      names <- sprintf("%s[[%d]]", labels$x, seq_along(x))
    }
    if (!is.null(names(x))) names[nzchar(names(x))] <- names(x)[nzchar(names(x))]
    parts <- stats::setNames(x, names)
  } else if (is.data.frame(x) || length(dim(x)) == 2) {
    columns <- colnames(x)
    parts <- lapply(seq_len(ncol(x)), function(l) x[, l, drop = is.data.frame(x)])
    names(parts) <- if (is.null(columns)) sprintf("column %d", seq_len(ncol(x)))
                    else columns
  } else {
    parts <- stats::setNames(list(x), labels$x)
  }
  if (is.list(given$y) && !is.data.frame(given$y) &&
      !inherits(given$y, "bexil_gram")) {
    abort("y must be one variable (a vector, matrix, data frame or Gram matrix), not a list.",
          call)
  }
  # The response comes last, whatever the names of x's variables.
  parts <- c(parts, stats::setNames(list(given$y), labels$y))
  as_variables(parts, NULL, list(x = labels$x, y = "", elements = NULL),
               na_action, call)
}

# The rows of the map from the pass: the index of each row's variables
# (var1, and var2 or 0 for all the others), W, the other side's name,
# bandwidth, whether it varies, the kernels' averages (var1's and the other
# side's, side by side, a pair of columns a row: see row_averages()), and
# the strength.
map_rows <- function(prepared, pass, response) {
  V <- length(prepared$sizes)
  n <- nrow(prepared$data)
  names <- prepared$names
  # The pairs in the order of t(utils::combn(V, 2)), without its cost (0.1
  # ms, a twentieth of a w_stat() of 300 rows).
  index <- if (response) cbind(seq_len(V - 1), V)
           else cbind(rep.int(seq_len(V - 1L), (V - 1L):1L),
                      sequence((V - 1L):1L, from = 2:V), deparse.level = 0)
  # HSIC of a kernel with itself is a sum of squares: never below 0 but by
  # rounding.
  self <- pmax(diag(pass$pairs) / n, 0)
  w <- pass$pairs[index]
  averages <- pass$averages[, as.vector(t(index)), drop = FALSE]
  other_self <- self[index[, 2]]
  var2 <- names[index[, 2]]
  bandwidth <- prepared$bandwidth[index[, 2]]
  varying <- prepared$varying[index[, 2]]
  if (!response && V >= 3) {
    index <- rbind(index, cbind(seq_len(V), 0L))
    w <- c(w, pass$others)
    averages <- cbind(averages, cbind(pass$averages, pass$others_averages)[
      , as.vector(rbind(seq_len(V), V + seq_len(V))), drop = FALSE])
    a <- pass$others_averages
    other_self <- c(other_self, pmax(a["b", ] - 2 * a["c", ] + a["a", ]^2, 0))
    var2 <- c(var2, rep("(all others)", V))
    bandwidth <- c(bandwidth, rep(NA_real_, V))
    varying <- c(varying, sum(prepared$varying) - prepared$varying > 0)
  }
  scale <- sqrt(self[index[, 1]] * other_self)
  strength <- ifelse(scale > 0 & is.finite(w), pmin(1, pmax(0, (w / n) / scale)),
                     0)
  list(index = index, w = w, averages = averages, var2 = var2,
       bandwidth = bandwidth, varying = varying, strength = strength)
}

# The kernels' averages of the rows that `which` marks (logical, or their
# numbers), the two sides of each side by side: a 3-by-2 matrix a row.
row_averages <- function(rows, which) {
  if (is.logical(which)) which <- which(which)
  rows$averages[, as.vector(rbind(2 * which - 1, 2 * which)), drop = FALSE]
}

# The work of the map's pass per pair of rows, in columns (pair_seconds()):
# the kernels', and the products of the others' for every variable.
map_weight <- function(prepared) {
  ncol(prepared$scaled) + length(prepared$sizes)^2 / 4
}

# Before the pass, its expected duration when long.
announce_map <- function(prepared, threads, progress) {
  if (!progress) return(invisible())
  n <- nrow(prepared$scaled)
  V <- length(prepared$sizes)
  seconds <- pair_seconds(n * (n - 1) / 2, map_weight(prepared)) / threads
  if (seconds > progress_delay()) {
    message(sprintf("map of %d variables over %s rows: about %s", V,
                    format(n, big.mark = ","), format_seconds(seconds)))
  }
  invisible()
}
