#' Kernel test of mutual independence of variables
#'
#' `w_test()` tests the hypothesis that several variables observed on the
#' same rows (the columns of a matrix or data frame, the elements of a list,
#' `x` and `y`, or the terms of a formula) are mutually independent, with the statistic W of
#' [w_stat()] and a p-value from permutations of the rows or from a gamma
#' approximation of the null distribution of W. It returns a test object
#' that prints like the tests of the stats package, and that
#' [plot()][plot.w_test] shows.
#'
#' @section Permutation method:
#' Each replicate permutes the rows of every variable but the first, each
#' variable by its own permutation (all columns of a variable together), and
#' recomputes W. The p-value is
#' \eqn{(1 + \#\{W_b \ge W\}) / (B + 1)}{(1 + #{W_b >= W}) / (B + 1)}, where
#' replicates within a relative difference of `sqrt(.Machine$double.eps)`
#' of W count as ties: a permutation that leaves W unchanged in exact
#' arithmetic may change its last bits. So do replicates within the rounding
#' level of W's terms, about \eqn{4 n^{1.5}}{4 n^1.5} machine epsilons,
#' whatever W: where W is no larger than that it is rounding error, and
#' elsewhere replicates within it of W differ from it by rounding alone.
#' Bandwidths so far above the spread
#' of the values that every kernel value is 1 to within rounding are refused,
#' with the bandwidths and the distances between rows: W and its replicates
#' would carry no information, and the p-value would be 1 or \eqn{1 / (B +
#' 1)}{1 / (B + 1)} by accident. With fewer than two variables that vary, W
#' is 0 under any order of the rows and the p-value is 1, with a warning
#' naming the variables that never vary. With so few rows that the
#' variables' rows have fewer than 20 distinct orders against one another
#' (3 rows of two variables have 6; tied rows count once), no permutation
#' p-value can fall below 0.05, and a warning says the smallest one
#' reachable. All permutations
#' are drawn in the calling R session from its random number stream, so
#' [set.seed()] makes the test reproducible, and the replicates and the
#' p-value are the same for any number of threads and whether the replicates
#' run here or on workers (`cl`).
#'
#' The replicates run in compiled code on `threads` threads, in memory
#' proportional to the size of the data: a replicate only needs the products
#' of the kernels over the pairs of rows, since the row sums of each kernel
#' are those of the data, permuted. The permutation test holds its level at
#' any number of rows and variables. The replicates themselves are kept, 8
#' bytes each: `B` is refused when they would take more than 1 GiB (or half
#' the memory the system has available).
#'
#' @section Gamma method:
#' The p-value comes from the null distribution of W, the distribution over
#' the permutations of the rows that the permutation test samples, known
#' through three numbers and no random numbers. Its mean and variance are
#' exact: when each variable's rows are permuted independently and
#' uniformly, they are sums over the ways in which the indices of the double
#' sums defining W coincide, each a product over the variables of a
#' polynomial in \eqn{n} and three averages of the variable's kernel matrix
#' (its mean, the mean of its square and the mean of its squared row means),
#' which come out of the same pass over the pairs of rows as W. They are
#' computed in double precision, or in double-double where the variance, a
#' difference of nearly equal terms, would lose too many digits (many rows).
#' The shape comes from the large-sample law of W, a weighted sum of
#' chi-squares whose weights are products of the eigenvalues of the
#' variables' centered kernel matrices: its skewness needs, per variable,
#' the trace of the cube of that matrix, taken from a pivoted Cholesky factor
#' of low rank (the largest eigenvalues, which the cube is made of; the
#' rest bounded from the exact traces), in time linear in \eqn{n}.
#' For two variables the p-value is the tail of that law itself, by the
#' saddlepoint approximation of Lugannani and Rice, with the products of the
#' leading eigenvalues one by one and the rest lumped; for more, that of the
#' shifted gamma distribution (Pearson's type III) with the three moments.
#' Both are rescaled to the exact mean and variance. `parameter` holds the
#' mean, standard deviation and skewness, and the printed method says which
#' tail was taken.
#'
#' With three or more variables the skewness is the exact one of W over the
#' permutations wherever the large-sample skewness's p-value lies between
#' \eqn{10^{-12}}{1e-12} and 0.2 (where it can decide). With many
#' variables and few rows the permutation law is far more skewed than the
#' large-sample law: for 10 normal variables the large-sample skewness is
#' 0.09 at every size, the permutation law's 1.37 at 50 rows, 0.30 at 300
#' and 0.15 at 1000, and with the large-sample skewness 10 variables of 50
#' to 100 rows were rejected 2% to 3% of the time at the 1% level. The
#' exact third moment is a sum over the ways in which the six indices of W's
#' cube coincide, each a product over the variables of sums of the
#' variable's kernel (its row sums, squares and cubes, and the trace of its
#' cube, from the factor above): one more sweep over the pairs of rows for
#' each variable, which makes such a test take about 1.4 to 1.9 times as
#' long. Where rounding leaves it less than half a digit, the large-sample
#' skewness stays. The two differ by about a fifth at 3000 rows of 10
#' variables and less with fewer variables or more rows, but with more
#' variables the gap lasts: for 17 normal variables of 6000 rows the
#' large-sample skewness is 0.012 and the exact one 0.18.
#'
#' With many variables at their default bandwidths the product of the
#' kernels is nearly 0 off the diagonal and a few pairs of rows carry W:
#' its law is then too skewed for three moments, and a p-value that can
#' decide comes with a warning to use permutations. That is so where the
#' exact skewness is above 5 (20 normal variables of 100 to 400 rows, whose
#' skewness is 31 to 7.6; 20 variables of 100 rows were rejected 4.3% of
#' the time at the 1% level, every rejection with the warning), or where
#' rounding loses it and W's null standard deviation is below
#' \eqn{10^{-4}}{1e-4} of its mean (30 variables).
#'
#' The gamma distribution with the same mean and variance, used before
#' (after Pfister, Bühlmann, Schölkopf and Peters, 2018, whose asymptotic
#' moments are not used: for many variables their variance is too small by
#' orders of magnitude), has too light a tail: its skewness is
#' \eqn{2 \sigma / \mu}{2 sd / mean}, about half of W's. On 15,000
#' independent data sets (two normal variables of 200 rows, three t of 100,
#' five normal of 50) it rejected 5.3% at the 5% level, 1.5% at 1% and 0.36%
#' at 0.1%; the tail used now rejected the percentages of the table below
#' (`Rscript bench/gamma_tails.R`).
#'
#' Where the moments would be lost to rounding, as with bandwidths far above
#' the spread of the values (kernels within about \eqn{10^{-3}}{1e-3} of 1),
#' the call is refused with that reason.
#'
#' With fewer than \eqn{4d} rows for \eqn{d} variables the null
#' distribution of W is too discrete and too skewed for two moments (at 14
#' rows for 5 variables, 7.2% and 2.3% rejections at the 5% and 1% levels),
#' and the gamma method refuses: use `method = "permutation"`. A kernel so flat (a bandwidth so far above the
#' spread of the values) that its averages no longer tell its rows apart is
#' refused as well. Variables that never vary carry no information: they are
#' left out (they change neither W nor its null distribution). When fewer
#' than two variables vary, the null distribution is a point mass at W and
#' the p-value is 1, with a warning naming the variables that never vary.
#' So it is, with a warning, when no permutation moves W
#' beyond its rounding: the product of the kernels then vanishes off the
#' diagonal (as for 50 standard normal variables at their default
#' bandwidths, where it averages about \eqn{10^{-18}}{1e-18}) and W does not
#' see the data; larger bandwidths or fewer variables let it.
#'
#' Rejection rates (%) on independent variables at the 5% and the 1% levels,
#' each cell the range over eight settings: normal and t (3 degrees of
#' freedom) variables, the Gaussian and the Laplace kernel, variables of one
#' and of two columns, default bandwidths; 1000 data sets per setting (300
#' from 200 rows on, where one standard error is 1.3 points at 5% and 0.6
#' at 1%, against 0.7 and 0.3 below):
#'
#' | rows \eqn{n} | \eqn{d = 2} | \eqn{d = 3} | \eqn{d = 5} | \eqn{d = 10} |
#' |---:|---:|---:|---:|---:|
#' | 8 | 4.2–6.4 / 0.1–0.7 |  |  |  |
#' | 12 | 4.4–5.8 / 0.5–0.9 | 3.6–5.9 / 0.6–1.1 |  |  |
#' | 20 | 4.0–5.7 / 0.4–1.2 | 4.2–6.0 / 0.3–1.9 | 3.5–5.8 / 0.7–1.6 |  |
#' | 30 | 4.1–5.8 / 0.5–1.4 | 3.3–6.4 / 0.5–1.2 | 3.8–5.6 / 0.9–1.6 |  |
#' | 50 | 4.8–5.5 / 0.5–1.4 | 4.0–6.1 / 0.6–1.3 | 3.7–5.9 / 0.6–1.5 | 3.9–5.0 / 0.7–1.6 |
#' | 100 | 2.9–5.5 / 0.7–1.4 | 3.8–6.2 / 0.8–1.4 | 4.1–6.2 / 0.6–1.3 | 4.1–5.7 / 0.5–1.8 |
#' | 200 | 4.3–6.3 / 0.3–2.3 | 3.7–6.7 / 0.3–2.3 | 3.7–6.0 / 0.3–1.7 | 3.0–7.3 / 0.3–2.0 |
#' | 500 | 3.7–6.7 / 0.3–2.0 | 3.3–7.3 / 0.3–1.7 | 4.0–6.0 / 0.3–2.7 | 3.3–6.0 / 0.3–2.0 |
#'
#' (`Rscript bench/gamma_level.R 1000 300` repeats the measurement.) Over
#' the whole table, 155,200 data sets, it rejected 4.88% of the time at the
#' 5% level, 0.94% at 1% and 0.092% at 0.1%, where the plain gamma
#' distribution of the same mean and variance rejected 5.6% and 1.6% (at
#' 0.1%, three to four times the level). It is least exact far in the tail
#' for many variables and few rows, where the null distribution's fourth
#' and higher moments are further from the shifted gamma's: for 10
#' variables of 50 to 100 rows 1.1% at the 1% level and 0.18% at 0.1%
#' (pooled over their 16 cells; 1.8% and 0.52% with the large-sample
#' skewness). For 20 variables see the warning above. With
#' 50 variables at the default bandwidths the product of the kernels off
#' the diagonal is so small that no permutation moves W beyond its
#' rounding, and the p-value is 1 with a warning, as the permutation
#' test's, whose replicates then all tie with W. Where a p-value near the
#' level decides, `method = "permutation"` holds its level exactly.
#'
#' @section Multiscale test:
#' One bandwidth sees some kinds of dependence and misses others: the
#' median heuristic smooths away a sine of several periods, which a quarter
#' of it finds, while a shift of location between categories or a chain of
#' monotone effects shows best at several times it. `bandwidth =
#' "multiscale"` looks at seven scales, each numeric variable's
#' median-heuristic bandwidth times 16, 8, 4, 2, 1, 1/2 and 1/4 (the same
#' multiple for all variables at once; categories and Gram matrices have no
#' bandwidth and are the same at every scale). At each scale W is
#' standardized by its exact mean and standard deviation over the
#' permutations of the rows (the moments of the gamma method). The
#' statistic `Q` pools the standardized W of the scales in a quadratic
#' form, \eqn{z^T ((1 - s) C + s I)^{-1} z}{z' ((1 - s) C + s I)^-1 z}, C
#' their second moments over the data and the replicates, shrunk toward the
#' identity (s = 0.05), with its term along the scales' common rise signed
#' and counted twice: a rise of W at every scale, or at one scale against
#' the others, is evidence, a rise shared by the scales most of all; a fall
#' at every scale is not. Its p-value comes from
#' permutations of the rows, one permutation per replicate shared by all
#' scales, and C treats the data and every replicate alike, so the test
#' holds its level exactly, whatever the grid. The result keeps W, its null
#' mean and standard deviation and the standardized W at every scale
#' (`scales`); `print()` says which scale carried the most evidence.
#'
#' The replicates cost little more than those of one bandwidth: the engine
#' evaluates one exp per pair at the widest scale and reaches every
#' narrower one by powers, since halving the bandwidth raises the Gaussian
#' kernel to the power 4 and the exponential kernel to the power 2 (kernel
#' values below \eqn{2^{-250}}{2^-250} are taken as 0 on the way, far below
#' the rounding of W). The Laplace kernel \eqn{1 / (1 + d^2/h^2)}{1 / (1 +
#' d^2 / h^2)} has no such powers and is refused: use the exponential
#' kernel, which has its heavy-tailed spectrum. With fewer than 4 rows the
#' permutation variance does not exist, and the test refuses.
#'
#' With `method = "gamma"` the p-value is the smallest of the scales'
#' gamma p-values times the number of scales (Bonferroni's bound, valid
#' whatever the dependence between scales, and conservative since
#' neighbouring scales are strongly correlated); `parameter` is the number
#' of scales. The power of both methods, and the choice of the grid, are in
#' the package's `docs/power.md`.
#'
#' @section Aggregated test:
#' The multiscale test gives every variable the same multiple of its
#' bandwidth and one kernel on all of a variable's columns. Some dependence
#' needs more: a fine scale of one variable with a wide one of the other
#' (dependence in a part of the rows, a sine of several periods), or a
#' kernel on the few columns that carry it (a product of two of five
#' columns, which the distance over all five dilutes). `bandwidth =
#' "aggregated"` tests two numeric variables by W at every pair of a
#' multiple of the first's median-heuristic bandwidth and one of the
#' second's, from 16, 1 and 1/8 (nine pairs), at the multiscale test's
#' seven multiples shared by both, and, for a variable of 2 to 8 columns,
#' at each of its columns alone and each pair of its columns (at their own
#' median heuristic) against the other variable at its median bandwidth.
#' Each W is standardized by its exact permutation mean and standard
#' deviation. Two quadratic forms pool them, as the multiscale test's `Q`
#' does: one over the nine pairs and the subsets, one over the shared
#' multiples (the multiscale test's own). The statistic, `-log min p`, is
#' minus the log of the smaller of their two permutation p-values, and its
#' p-value is the share of the data and the replicates whose smaller
#' p-value is at most the data's, under permutations shared by every
#' member: the level is exact.
#' Where the data lead only one of the two forms, some replicate almost
#' always leads the other, and the smallest p-value is 2 / (B + 1). The result's
#' `scales` has a row per member: the first variable's multiple or columns
#' (`x`), the second's (`y`), W, its null mean and standard deviation, and
#' the standardized W.
#'
#' It costs about 3 times the median test at the same `B` for two
#' variables of one column (the family has 14 members), 3.3 to 3.7 times
#' for a variable of five columns against one (29 members), and about 5
#' times when both variables have two columns, since both then have
#' subsets: each member's kernel is a product of the two variables' own
#' kernels; the engine evaluates the permuted variable's kernels by one exp
#' for its whole (at its widest multiple, the others by squarings) and one
#' for each of its subsets, and the other variable's once for a batch of
#' replicates. Against
#' categories or a Gram matrix a variable has one kernel, and the family is
#' the other variable's multiples: the test is then the multiscale test
#' itself.
#'
#' Three or more variables, each at its own multiples, would need a product
#' of kernels for every combination of multiples (27 for three variables
#' at three multiples each). For them the test takes the multiscale test's
#' seven shared multiples, whose products are one joint kernel and its
#' powers, and its two p-values are those of W standardized at the median
#' heuristic alone and of the multiscale test's `Q`, calibrated as above:
#' the median scale keeps the median test's power where it is the right
#' one (three variables dependent together and no two of them: 98.7% at
#' 100 rows on fresh data sets, where the multiscale test found 92.3% and
#' the median test 99.0%), and `Q` most of the multiscale test's at finer
#' scales (48.3% against 62.3% at 200 rows where the third depends on the
#' sign of a product of periodic functions of the other two, and the
#' median test finds 12.3%): the price of
#' taking the smaller of two p-values. Its cost is the multiscale test's,
#' and `scales` is its table of multiples.
#'
#' The test takes the Gaussian or the exponential kernel and permutations;
#' the power study in the package's `docs/power.md` compares it with the
#' multiscale test, the median test and the peers.
#'
#' @section Categorical variables, formula and missing values:
#' As for [w_stat()] (see its sections): factors and character columns are
#' categories with the discrete kernel (1 for two rows in the same category,
#' 0 otherwise), `kernel` may name one kernel per variable, a Gram matrix
#' made by [gram()] may be a variable, `x` may be a formula with `data`
#' (named, or second as in `w_test(y ~ x, d)`), `subset` and `na.action`,
#' and `na.action = na.omit` drops rows with
#' missing values (the default, `na.fail`, refuses them, since whether a
#' value is missing may depend on the other variables).
#'
#' Logical columns are numbers, 0 and 1: for a variable of two values the
#' Gaussian kernel is as characteristic as the discrete one, so the test is consistent against any
#' dependence either way (W differs: exp(-1) instead of 0 between the two
#' values at the median-heuristic bandwidth). `kernel = "discrete"` makes
#' them categories.
#'
#' A category makes rows in different levels entirely unlike, so a factor of
#' many levels carries much information per row: with few rows per level
#' every variable seems to depend on it in the sample, W grows, and so do
#' its replicates; the test stays valid but loses power. Merge rare levels
#' first. A category with a level for every row, as a column of names or
#' identifiers, is refused, naming it: the test could not tell dependence
#' from chance (with two variables its p-value would be 1 whatever the
#' data). Where more than half of the rows are alone in their category, a
#' warning says so: those rows tell nothing about dependence on it, and the
#' test has only the power of the others. So are categories that tell every
#' row apart only together, spread over several variables (one row per cell
#' of a design, as `expand.grid()` of factors gives, or `esoph`): the product
#' of their kernels is 0 between any two rows, so the joint term of W is the
#' same whatever the other variables hold, permutations can only raise it, and
#' the p-value would be near 1 whatever the data. The message names them;
#' [w_map()], which tests the pairs, sees such data. Where some rows share
#' their combination the joint term follows the data, and the test goes on.
#'
#' A permutation replicate compares the categories of the permuted rows, and
#' the gamma approximation uses every variable's own kernel averages, so both
#' methods work as for numbers. Rejection rates at the 5% level (1000 data
#' sets per row, B = 199; `Rscript bench/categorical.R` repeats them):
#'
#' | data | rows | permutation | gamma |
#' |---|---:|---:|---:|
#' | independent: normal x, 4-level f, 2-level g | 30 | 4.6% | 9.3% |
#' | | 100 | 5.3% | 6.7% |
#' | independent: 4-level f, 3-level g | 30 | 4.9% | 5.0% |
#' | | 100 | 5.7% | 6.5% |
#' | spread (not mean) of x set by a 4-level f | 30 | 36.7% | 41.9% |
#' | | 60 | 76.5% | 78.3% |
#' | | 120 | 98.1% | 99.2% |
#'
#' @inheritParams w_stat
#' @param x The data, as for [w_stat()]: a matrix or data frame (each column
#'   a variable), a list of variables, with `y` the first variable, or a
#'   formula. At least two variables and two rows, no infinite values.
#' @param method `"permutation"` for a permutation test, `"gamma"` for the
#'   gamma approximation of the null distribution of W.
#' @param bandwidth `"median"` for each variable's median-heuristic bandwidth
#'   (see [w_stat()]), `"multiscale"` for the multiscale test (see Multiscale
#'   test), `"aggregated"` for the aggregated test (see Aggregated test),
#'   or positive numbers, one for each variable or one for all, or
#'   named after the variables they set (`bandwidth = c(waiting = 2)`; the
#'   others keep the median heuristic), in the units of the columns after
#'   standardizing. Only numeric columns have a bandwidth.
#' @param B The number of permutation replicates, at most what 1 GiB holds
#'   (134,217,728) or half the available memory.
#' @param cl Where the work runs: `NULL` in this session, on `threads`
#'   threads; a number, at most the machine's cores, for that many local
#'   worker processes, started and stopped by `w_test()`, each on its share
#'   of the threads; or a cluster made by [parallel::makeCluster()] or by
#'   `mirai::make_cluster()` (mirai's daemons: local, remote over SSH or
#'   TLS, or on an HPC scheduler), possibly on several machines, each worker
#'   on as many threads as its own machine's default. The workers share the pass over the pairs of rows that W, the
#'   gamma moments and the replicates' base need (each gets the data once and
#'   a share of the pairs), and then the permutation replicates. Every worker
#'   needs the same version of Bexil; workers that `w_test()` starts load the
#'   copy loaded in this session. W, the replicates and the p-value are the
#'   same doubles in all cases, for the same seed. Since the work already
#'   runs on every core of this machine, local workers only add the cost of
#'   starting them (about a second each): `cl` pays for a cluster of several
#'   machines and work that takes minutes.
#' @param progress Whether to report progress on the standard error stream,
#'   for runs expected to take more than 2 seconds (the option
#'   `Bexil.progress.delay` sets the delay, in seconds): how long the pass over
#'   the pairs of rows will take, then every second the share of its pairs
#'   done, and then the replicates done, each with an estimate of the time
#'   left.
#' @return An object of class `c("w_test", "htest")`, a list with
#'   \item{statistic}{W, named `"W"`; for the aggregated test minus the
#'     log of the smaller of its two components' permutation p-values,
#'     named `"-log min p"`;
#'     for the multiscale test the quadratic form of the scales, named
#'     `"Q"`, or with `method = "gamma"` the
#'     largest standardized W, named `"Z"`.}
#'   \item{parameter}{For the permutation method the number of replicates
#'     `B`; for the gamma method the `mean`, `sd` and `skewness` of W's null
#'     distribution (see Gamma method; `NA` where it is a point mass), or
#'     for the multiscale test the number of `scales` used.}
#'   \item{p.value}{The p-value.}
#'   \item{estimate}{For two variables (not the multiscale test), their
#'     `strength`: the centered kernel alignment that [w_map()] reports for
#'     a pair, \eqn{\mathrm{HSIC}(1, 2) / \sqrt{\mathrm{HSIC}(1, 1)
#'     \mathrm{HSIC}(2, 2)}}{HSIC(1, 2) / sqrt(HSIC(1, 1) HSIC(2, 2))}, in
#'     \[0, 1\] (0 where a variable never varies), printed as the sample
#'     estimate. With more variables there is no one strength, and no
#'     `estimate`: the map gives each pair's.}
#'   \item{method}{A description of the test.}
#'   \item{data.name}{The expressions given as `x` (and `y`).}
#'   \item{alternative}{The alternative hypothesis, in words.}
#'   \item{replicates}{For the permutation method, the `B` replicates of W
#'     (of Q for the multiscale test, of `-log min p` for the aggregated
#'     test).}
#'   \item{scales}{For the multiscale test, a data frame with a row per
#'     scale: the `multiple` of the median-heuristic bandwidths, `W`, its
#'     permutation `mean` and `sd`, and `z`, W standardized (`NA` at a scale
#'     where no permutation moves W); for the aggregated test of two
#'     variables, a row per member of its family, `x` and `y` in place of
#'     `multiple` (see Aggregated test), and of more, the multiscale
#'     test's.}
#'   \item{variables}{The number of columns of each variable, named after
#'     the variables.}
#'   \item{bandwidth}{The bandwidth of each variable, named after the
#'     variables; `NA` for variables without numeric columns.}
#'   \item{kernel}{The kernel of each variable, named after the variables:
#'     `"gaussian"`, `"laplace"`, `"discrete"`, `"gaussian and discrete"`
#'     (numeric and categorical columns), ..., or `"gram"`.}
#'   \item{standardize}{The argument of that name.}
#'   \item{rows}{The number of rows `used` and of rows with missing values
#'     that `na.action` `dropped`.}
#' @references Pfister, N., Bühlmann, P., Schölkopf, B. and Peters, J. (2018).
#'   Kernel-based tests for joint independence. *Journal of the Royal
#'   Statistical Society: Series B*, 80(1), 5--31.
#'   \doi{10.1111/rssb.12235}
#' @seealso [w_stat()] for W alone, [plot.w_test()] for a picture of the
#'   test.
#' @examples
#' # Do the girth, height and volume of black cherry trees depend on one
#' # another? (They do.)
#' set.seed(1)
#' test <- w_test(trees, B = 199)
#' test
#' plot(test)
#'
#' # The gamma approximation needs no replicates.
#' w_test(trees, method = "gamma")
#'
#' # Does (girth, height) depend on volume? Two variables, of two columns
#' # and of one.
#' w_test(trees[, c("Girth", "Height")], trees$Volume, method = "gamma")
#'
#' # y depends on the product of x1 and x2 only, not on either alone.
#' set.seed(2)
#' x <- matrix(rnorm(300), ncol = 2)
#' y <- x[, 1] * x[, 2] + rnorm(150, sd = 0.5)
#' w_test(x, y, B = 199)
#'
#' # A sine of four periods, which the median bandwidth smooths away: the
#' # multiscale test finds it at a quarter of it.
#' set.seed(3)
#' u <- runif(150, 0, 2 * pi)
#' v <- sin(4 * u) + rnorm(150, sd = 0.5)
#' w_test(u, v, B = 199)
#' w_test(u, v, bandwidth = "multiscale", B = 199)
#' # The aggregated test also looks at each variable's own scale: here the
#' # sine is fine in u and wide in v.
#' w_test(u, v, bandwidth = "aggregated", B = 199)
#'
#' # Three variables dependent together, no two of them: the aggregated test
#' # keeps the median scale's evidence apart from the other scales'.
#' set.seed(4)
#' a <- rnorm(80)
#' b <- rnorm(80)
#' abc <- data.frame(a, b, c = sign(a * b) * abs(rnorm(80)) + 0.5 * rnorm(80))
#' w_test(abc, bandwidth = "aggregated", B = 199)
#'
#' # Sepal length and width of iris flowers, with the kernel 1 / (1 + d^2).
#' w_test(iris[, 1:2], method = "gamma", kernel = "laplace")
#'
#' # The four measurements and the species of iris flowers: Species is a
#' # category, with the discrete kernel.
#' w_test(iris, B = 199)
#'
#' # Does the number of breaks of wool depend on the tension and the wool
#' # type? A formula: breaks against the variable (wool, tension).
#' w_test(breaks ~ wool + tension, data = warpbreaks, B = 199)
#' # The three as mutually independent variables, leaving out tension "L".
#' w_test(~ breaks + wool + tension, data = warpbreaks, subset = tension != "L",
#'        method = "gamma")
#' # The data frame may come second, as in lm().
#' w_test(breaks ~ tension, warpbreaks, method = "gamma")
#'
#' # Missing values: refused by default, dropped on request.
#' w_test(airquality, na.action = na.omit, method = "gamma")
#' @export
w_test <- function(x, y = NULL,
                   kernel = c("gaussian", "laplace", "exponential", "discrete"),
                   method = c("permutation", "gamma"), B = 999,
                   bandwidth = "median", standardize = TRUE, cl = NULL,
                   threads = NULL, progress = interactive(),
                   data, subset, na.action = na.fail) {
  call <- sys.call()
  # The usage lists the kernels; the default is the Gaussian for all.
  if (missing(kernel)) kernel <- "gaussian"
  # A plain double matrix of finite values is read at once, and of the
  # call's labels only x's is read, for the result's data.name (as in
  # w_stat()).
  plain <- if (is.null(y) && missing(data) && missing(subset)) plain_columns(x)
  given <- if (is.null(plain)) {
    given_data(x, y, match.call(), parent.frame(), call)
  } else list(y = NULL, labels = list(x = argument_label(match.call()$x)))
  method <- check_choice(method, c("permutation", "gamma"), "method", call)
  check_flag(standardize, "standardize", call)
  check_flag(progress, "progress", call)
  threads <- session_threads(threads, call)
  cl <- check_cluster(cl, call)
  if (method == "permutation") {
    B <- check_count(B, "B", call)
    check_replicate_memory(B, call)
  }
  na_action <- check_na_action(na.action, call)
  variables <- if (is.null(plain)) {
    as_variables(given$x, given$y, given$labels, na_action, call)
  } else plain
  by_column <- variables$by_column
  if (length(variables$sizes) < 2) {
    abort(sprintf(paste(
      "%s; a test of mutual independence needs at least two variables."),
      if (by_column) "x has 1 column"
      else if (inherits(x, "formula")) "the formula has 1 variable"
      else "x holds 1 variable"), call)
  }
  aggregated <- identical(bandwidth, "aggregated")
  multiscale <- identical(bandwidth, "multiscale") || aggregated
  prepared <- prepare_variables(variables, kernel,
                                if (multiscale) "median" else bandwidth,
                                standardize, call)
  if (aggregated) {
    check_aggregated(prepared, method, call)
    aggregated <- length(prepared$sizes) > 2 || aggregated_applies(prepared)
  }
  check_categories(prepared, by_column, paste(
    "the test can't tell dependence from chance (with two variables its",
    "p-value is 1 whatever the data)"), call)
  check_category_combinations(prepared, by_column, call)
  warn_constant(prepared, by_column, "the p-value is 1 whatever the data",
                call)
  multiples <- if (multiscale) multiscale_grid(prepared, call)
  flat <- flatness(prepared)
  if (flat$flat) {
    abort(flat_message(prepared,
                       "neither W nor its null distribution carries information"),
          call)
  }

  subject <- if (by_column) "the columns" else "the variables"
  result <- list(data.name = if (is.null(given$y)) given$labels$x else
                   paste(given$labels$x, "and", given$labels$y),
                 alternative = paste(subject, "are not mutually independent"),
                 variables = stats::setNames(prepared$sizes, prepared$names),
                 bandwidth = prepared$bandwidth, kernel = prepared$kernel,
                 standardize = standardize, rows = prepared$rows)

  workers <- start_workers(cl, call)
  on.exit(stop_workers(workers), add = TRUE)
  # The strength of the dependence, as the map reports it, is a pair's.
  pair <- length(prepared$sizes) == 2 && !multiscale
  if (multiscale) {
    announce_pass(prepared, threads, progress)
    result <- if (aggregated) {
      aggregated_result(result, prepared, variables, kernel, standardize, B,
                        multiples, threads, workers, progress, subject, call)
    } else {
      multiscale_result(result, prepared, method, B, multiples, threads,
                        workers, progress, subject, call)
    }
  } else if (method == "permutation") {
    announce_pass(prepared, threads, progress)
    pass <- kernel_pass(prepared, pair, TRUE, threads, workers, call,
                        progress)
    w <- variables_w(prepared, threads, pass)
    if (pair) result$estimate <- strength_estimate(w, pass$averages, prepared)
    replicates <- permutation_replicates(prepared, pass$base, B, workers,
                                         threads, progress, call)
    null <- permutation_null(w, replicates, flat$rounding, flat$varying)
    result$p.value <- null$p.value
    result$parameter <- null$parameter
    result$replicates <- null$replicates
    result$method <- sprintf(
      "Permutation test of mutual independence of %s (%s)", subject,
      kernel_title(prepared))
  } else {
    check_gamma_flatness(prepared, flat, call)
    announce_pass(prepared, threads, progress)
    n <- nrow(prepared$data)
    varying <- prepared$varying
    check_gamma_rows(n, flat$varying, call)
    # A variable that never varies has a kernel of 1 everywhere: it changes
    # neither W nor its permutation distribution, and only the varying ones
    # count. Three or more varying variables take the exact skewness from
    # the kernels' row means, which the pass gives with the replicates'
    # base.
    many <- mutual_skewness_applies(prepared)
    pass <- kernel_pass(prepared, flat$varying >= 2, many, threads, workers,
                        call, progress)
    w <- variables_w(prepared, threads, pass)
    averages <- if (flat$varying >= 2) pass$averages[, varying, drop = FALSE]
    exact_skewness <- if (many) {
      mutual_skewness(prepared, pass$base, averages, threads)
    }
    null <- gamma_null(w, averages, n, prepared$names[varying],
                       prepared$bandwidth[varying], call,
                       spectra = function() variable_spectra(prepared, averages, threads),
                       exact_skewness = exact_skewness)
    if (pair) result$estimate <- strength_estimate(w, averages, prepared)
    result$p.value <- null$p.value
    result$parameter <- null$parameter
    result$method <- sprintf("Kernel test of mutual independence of %s, %s (%s)",
      subject, null$tail, kernel_title(prepared))
  }
  if (!multiscale) result$statistic <- c(W = w)
  if (method == "permutation") warn_few_orders(prepared, call)
  order <- c("statistic", "parameter", "p.value", "estimate", "method",
             "data.name",
             "alternative", "replicates", "scales", "variables", "bandwidth",
             "kernel", "standardize", "rows")
  result <- result[order[order %in% names(result)]]
  class(result) <- c("w_test", "htest")
  result
}

# The strength of the dependence of two variables, as w_map() reports it:
# the centered kernel alignment HSIC(1, 2) / sqrt(HSIC(1, 1) HSIC(2, 2)),
# HSIC(1, 2) being W / n and each variable's HSIC with itself b - 2 c + a^2
# of its kernel averages (a 3-by-2 matrix; NULL where fewer than two vary).
# 0 where a variable never varies, as in the map.
strength_estimate <- function(w, averages, prepared) {
  n <- nrow(prepared$data)
  self <- if (is.null(averages) || !all(prepared$varying)) 0 else
    pmax(averages["b", ] - 2 * averages["c", ] + averages["a", ]^2, 0)
  scale <- sqrt(prod(self))
  c(strength = if (scale > 0 && is.finite(w)) min(1, max(0, (w / n) / scale))
               else 0)
}

# "Gaussian kernel, median-heuristic bandwidths", "Gaussian and discrete
# kernels, ...": the kernels of the variables, in the order they come.
kernel_title <- function(prepared) {
  kernel <- prepared$kernel
  # One kernel for all, the usual case, without unique()'s dispatch.
  parts <- if (all(kernel == kernel[[1]])) kernel[[1]] else unique(kernel)
  if (any(grepl(" and ", parts, fixed = TRUE))) {
    parts <- unique(unlist(strsplit(parts, " and ", fixed = TRUE)))
  }
  display <- c(gaussian = "Gaussian", laplace = "Laplace",
               exponential = "exponential", discrete = "discrete",
               gram = "given Gram matrix")[parts]
  listed <- if (length(display) < 3) paste(display, collapse = " and ") else
    paste(paste(display[-length(display)], collapse = ", "), "and",
          display[length(display)])
  kernels <- sprintf("%s kernel%s", listed, if (length(parts) > 1) "s" else "")
  if (all(is.na(prepared$bandwidth))) return(kernels)
  paste0(kernels, ", ", if (prepared$median) "median-heuristic bandwidths"
         else if (isTRUE(prepared$partly_median))
           "median-heuristic and given bandwidths"
         else "given bandwidths")
}
