#' Kernel statistic of mutual independence of variables
#'
#' `w_stat()` computes W, `n` times the V-statistic of the multivariable
#' Hilbert-Schmidt independence criterion (dHSIC) of several variables
#' observed on the same `n` rows: the columns of a matrix or data frame, the
#' elements of a list, or `x` and `y`. W is never far below 0 and has no
#' fixed upper bound: under mutual independence it stays of order 1 whatever
#' the number of rows, while under
#' dependence it grows in proportion to the number of rows. Whether a W is
#' large is therefore a question for [w_test()], which turns it into a
#' p-value.
#'
#' With \eqn{K_v(j, k)} the kernel of variable \eqn{v} between rows \eqn{j}
#' and \eqn{k}, and all means over \eqn{j, k = 1, \dots, n},
#' \deqn{W = n \left(\mathrm{mean}_{j,k} \prod_v K_v(j, k) - \frac{2}{n}
#'   \sum_j \prod_v \mathrm{mean}_k K_v(j, k) +
#'   \prod_v \mathrm{mean}_{j,k} K_v(j, k)\right).}{W = n * (mean over j, k of
#'   prod_v K_v(j, k) - (2/n) * sum over j of prod_v (mean over k of K_v(j, k))
#'   + prod_v (mean over j, k of K_v(j, k))).}
#' The kernel of a variable with bandwidth \eqn{h} acts on the differences
#' \eqn{d_l} of its columns between two rows, \eqn{|d|}{|d|} being their
#' Euclidean length. The three numeric kernels, side by side:
#'
#' | `kernel` | between two rows | spectrum | notes |
#' |---|---|---|---|
#' | `"gaussian"` | \eqn{\exp(-|d|^2 / h^2)}{exp(-|d|^2 / h^2)} | Gaussian, light tails | smooth; dHSIC's default |
#' | `"exponential"` | \eqn{\exp(-|d| / h)}{exp(-|d| / h)} | Cauchy-like, heavy tails | sees fine, oscillating dependence better; the kernel usually called Laplacian |
#' | `"laplace"` | \eqn{\prod_l 1 / (1 + d_l^2 / h^2)}{prod_l 1 / (1 + d_l^2 / h^2)} | Laplace density (exponential tails) | column by column; heavy-tailed in \eqn{d} |
#'
#' The kernel named `"laplace"` is built from the Fourier transform of the
#' Laplace density; it is not \eqn{\exp(-|d|)}{exp(-|d|)}, which is
#' `"exponential"` here and which some texts call the Laplace kernel. All
#' three are characteristic, so W of any of them sees any kind of
#' dependence given enough rows; they differ in which kinds they see with
#' few.
#'
#' @section Size of W under independence:
#' W is large or small only against its null distribution. On independent
#' normal columns at the default bandwidths, its mean and the 5% and 95%
#' quantiles were (200 data sets of 50 and of 300 rows, which agreed):
#'
#' | variables | Gaussian kernel | `"laplace"` |
#' |---:|---:|---:|
#' | 2 | 0.33 (0.15 to 0.63) | 0.22 (0.12 to 0.37) |
#' | 3 | 0.59 (0.43 to 0.82) | 0.45 (0.33 to 0.62) |
#' | 5 | 0.89 (0.80 to 0.99) | 0.77 (0.69 to 0.86) |
#'
#' @section Categorical variables:
#' A factor, ordered factor or character column holds categories (text of
#' which more than half of the values read as numbers is refused, naming the
#' values that don't, such as `"n/a"`: make those `NA` and convert the
#' column with `as.numeric()`, or with `factor()` for category codes), and
#' its kernel is the discrete kernel: 1 between two rows in the same category, 0
#' otherwise, with no bandwidth and no standardizing (the order of the levels
#' and levels never used do not matter). With the Gaussian kernel on the
#' other variables, W is then `n` times dHSIC's statistic with
#' `kernel = "discrete"` for those variables. A variable of several columns
#' may mix numbers and categories: its kernel is the Gaussian (or Laplace)
#' kernel of its numeric columns times 1 where all its categorical columns
#' agree. `kernel = "discrete"` treats numeric codes, or a whole variable,
#' the same way.
#'
#' Logical columns are numbers, 0 and 1; give them `kernel = "discrete"` to
#' make them categories. For a variable of two values both kernels are
#' characteristic, so both tests are consistent against any dependence, but
#' W differs: the discrete kernel is 0 between the two values where the
#' Gaussian kernel is exp(-1) at the median-heuristic bandwidth.
#'
#' What a category does to W: the discrete kernel makes rows in different
#' categories entirely unlike, so a factor of many levels, each with few
#' rows, tells every row apart and carries much information per row; with as
#' many levels as rows, any variable depends on it perfectly in the sample,
#' and W can't tell dependence from chance. A test needs several rows per
#' level; merge rare levels first. A variable whose categories (its
#' categorical columns together, and numeric columns given
#' `kernel = "discrete"`) differ in every row, as names and identifiers do,
#' is refused, naming it; where more than half of the rows are alone in
#' their category, a warning says so: those rows tell nothing about
#' dependence on it, and W rests on the others.
#'
#' Dates and times (`Date`, `POSIXct`, `difftime`) are numeric columns, their
#' numbers of days or seconds. Complex, raw and list columns are refused:
#' give their parts as numbers, or, for objects, a kernel matrix with
#' [gram()].
#'
#' @section Formula and missing values:
#' With a formula as `x`, `w_test(~ a + b + c, data = d)` tests the mutual
#' independence of its terms, each term a variable; `cbind(a, b)` as a term
#' is a variable of two columns, and `y ~ x1 + x2` tests `y` against the
#' variable `(x1, x2)`. The variables are taken from `data`, or from where
#' the formula was made, and `subset` chooses rows, as in [stats::lm()]. As
#' there, the data frame may come second, unnamed: `w_test(y ~ x, d)`.
#'
#' Rows with a missing value in any variable are refused by default
#' (`na.action = na.fail`), in both interfaces: whether a value is missing
#' may itself depend on the other variables, and dropping those rows changes
#' the question to one about the rows that were observed, which should be
#' the user's decision, not a silent default (R's modelling functions take
#' [stats::na.omit()] from `getOption("na.action")`; a test of independence
#' does not). `na.action = na.omit` drops the rows, from the rows and
#' columns of Gram matrices too, and [w_test()] reports how many rows it
#' used and dropped.
#'
#' @section Bandwidth:
#' `bandwidth = "median"`, the default, is the median heuristic that dHSIC
#' and most kernel tests use: for each variable, \eqn{h^2} is the median of
#' the squared distances \eqn{|x_j - x_k|^2} over all pairs of rows (after
#' standardizing). With the Gaussian kernel this is dHSIC's default kernel
#' exactly, \eqn{\exp(-|d|^2 / (2 \sigma^2))}{exp(-|d|^2 / (2 sigma^2))} with
#' \eqn{\sigma^2 = h^2 / 2}{sigma^2 = h^2 / 2}, and up to 1000 rows W equals
#' `n` times dHSIC's statistic, but for variables with ties (below). Above
#' 1000 rows dHSIC takes the median from a random subsample of 1000 rows,
#' and Bexil from all pairs of rows, exactly: the two then differ a little,
#' by an amount that changes with the random seed. The exponential kernel
#' takes the same \eqn{h}, the median distance, so that
#' \eqn{\exp(-|d| / h)}{exp(-|d| / h)} is \eqn{e^{-1}}{exp(-1)} at the
#' median distance, as the Gaussian kernel is; so does the Laplace kernel,
#' which is 1/2 there. When more than half of the pairs of rows are tied,
#' the median is 0, and the median over the pairs that differ is used
#' instead (dHSIC takes \eqn{\sigma = 0.001}{sigma = 0.001} then, so W
#' differs from its statistic: by 0.5% on `mtcars`, whose 0/1 column `am`
#' has more than half of its pairs tied). A variable that never varies gets
#' \eqn{h = 1} (its kernel is 1 at any bandwidth). The median is computed
#' exactly, without an n-by-n matrix.
#'
#' A bandwidth far above the spread of the values makes every kernel value 1
#' to within rounding: W is then rounding error, and `w_stat()` warns. So it
#' does where fewer than two variables vary: W is then 0 to rounding, and
#' the warning names the variables that never vary.
#'
#' The heuristic adapts the kernel to the spread of the bulk of the data. A
#' fixed bandwidth on standardized columns (`bandwidth = 1`) lets a few
#' outliers widen the kernel through the standard deviation: on heavy-tailed columns (Student t with 1 degree of
#' freedom) it made the kernel 5 to 26 times wider than the median heuristic
#' and lost power (0.935 against 1.00 on a heavy-tailed alternative with
#' 100 rows, 200 data sets); on near-normal columns the two agree.
#'
#' With `bandwidth = 1`, one column per variable and `standardize = FALSE`,
#' W is the double of the package's exact routines, which keep a fixed
#' order of floating-point operations, to the last bit; everything else goes through a
#' threaded engine that gives the same W to rounding, and the same double
#' for any number of threads.
#'
#' @param x The data: a matrix or a data frame, each column a variable; or
#'   a list of variables, each a vector (one column), a matrix or data frame
#'   (as many columns as it has), or a Gram matrix made by [gram()], all with
#'   the same number of rows; or, with `y`, one variable; or a formula (see
#'   Formula and missing values). Columns hold numbers (numeric, integer,
#'   logical as 0 and 1, dates and times) or categories (factor, character;
#'   see Categorical variables). There must be at least two rows, and no
#'   infinite values.
#' @param y A second variable (a vector, matrix, data frame or Gram matrix),
#'   when `x` is the first: `w_stat(x, y)` is `w_stat(list(x, y))`. With a
#'   formula as `x`, a data frame here is its `data`, as in `lm(y ~ x, d)`.
#' @param kernel The kernel of the numeric variables: `"gaussian"` for
#'   \eqn{\exp(-|d|^2 / h^2)}{exp(-|d|^2 / h^2)}, `"laplace"` for
#'   \eqn{\prod_l 1 / (1 + d_l^2 / h^2)}{prod_l 1 / (1 + d_l^2 / h^2)},
#'   `"exponential"` for \eqn{\exp(-|d| / h)}{exp(-|d| / h)} (\eqn{|d|} the
#'   Euclidean distance over the variable's columns),
#'   `"discrete"` for 1 between equal values and 0 otherwise. One name for
#'   every variable, or one per variable, in order or named after the
#'   variables (`kernel = c(age = "laplace")`; variables not named get the
#'   Gaussian kernel). The default is the Gaussian kernel for every numeric
#'   variable. Categories always take the discrete kernel, and a Gram
#'   matrix is its own kernel.
#' @param bandwidth `"median"` for the median heuristic (see Bandwidth), or
#'   positive numbers, one for each variable or one for all, or named after
#'   the variables they set (`bandwidth = c(waiting = 2)`; the others keep
#'   the median heuristic), in the units of the columns after standardizing.
#'   Only numeric columns have a bandwidth.
#' @param standardize If `TRUE`, every column is centred by its mean and
#'   divided by its standard deviation ([stats::sd()], as [scale()] does)
#'   before anything else, so that W does not depend on the units of the
#'   columns; this holds at any finite scale, from 1e-300 to 1e300. A
#'   constant column only becomes 0. If `FALSE`, the values are used as they
#'   are.
#' @param threads The number of threads of the compiled code, or `NULL`
#'   (the default) for the option `Bexil.threads` when set
#'   (`options(Bexil.threads = 4)` sets it for the session), otherwise every
#'   core, capped by `OMP_THREAD_LIMIT`, `OMP_NUM_THREADS`, the cores a
#'   scheduler granted (`SLURM_CPUS_PER_TASK`, `NSLOTS`, `PBS_NUM_PPN`) and at
#'   2 under R CMD check. Never more than the machine's cores are used, since
#'   more would only take turns. Results do not depend on it.
#' @param progress Whether to say, on the standard error stream, how long
#'   the pass over the pairs of rows will take, when that is more than 2
#'   seconds (the option `Bexil.progress.delay` sets the delay), and then,
#'   every second while it runs, the share of the pairs done and the time
#'   left.
#' @param data With a formula as `x`, a data frame (or list, or environment)
#'   holding its variables.
#' @param subset With a formula as `x`, an expression choosing the rows to
#'   use, evaluated in `data`, as in [stats::lm()].
#' @param na.action What to do with rows that have a missing value: the
#'   default [stats::na.fail()] refuses them, saying how many there are;
#'   [stats::na.omit()] (or [stats::na.exclude()]) drops them. A function,
#'   or its name.
#' @return W, a single number.
#' @seealso [w_test()] for a test of mutual independence based on W.
#' @examples
#' # The girth, height and volume of 31 black cherry trees depend on one
#' # another ...
#' w_stat(trees)
#' # ... and much less so once the rows of each column are shuffled apart.
#' set.seed(1)
#' w_stat(data.frame(lapply(trees, sample)))
#'
#' w_stat(trees, kernel = "laplace")
#' w_stat(trees, kernel = "exponential")
#'
#' # A category, iris species, beside the four measurements.
#' w_stat(iris)
#' w_stat(~ Sepal.Length + Species, data = iris, subset = Petal.Width > 0.5)
#'
#' # Variables of several columns: does (girth, height) depend on volume?
#' w_stat(trees[, c("Girth", "Height")], trees$Volume)
#' w_stat(list(size = trees[, 1:2], volume = trees$Volume))
#'
#' # W does not depend on units: volume in cubic metres instead of cubic feet.
#' metric <- transform(trees, Volume = Volume * 0.0283168)
#' all.equal(w_stat(metric), w_stat(trees))
#' @export
w_stat <- function(x, y = NULL,
                   kernel = c("gaussian", "laplace", "exponential", "discrete"),
                   bandwidth = "median", standardize = TRUE,
                   threads = NULL, progress = interactive(), data, subset,
                   na.action = na.fail) {
  call <- sys.call()
  # The usage lists the kernels; the default is the Gaussian for all.
  if (missing(kernel)) kernel <- "gaussian"
  # The most common data, a plain double matrix of finite values, name their
  # variables by their columns: the labels of the call, which take longer to
  # read than W of a hundred rows takes to compute, are only read for others.
  plain <- if (is.null(y) && missing(data) && missing(subset)) plain_columns(x)
  if (is.null(plain)) given <- given_data(x, y, match.call(), parent.frame(), call)
  check_flag(standardize, "standardize", call)
  check_flag(progress, "progress", call)
  threads <- session_threads(threads, call)
  na_action <- check_na_action(na.action, call)
  variables <- if (is.null(plain)) {
    as_variables(given$x, given$y, given$labels, na_action, call)
  } else plain
  if (identical(bandwidth, "multiscale")) {
    abort(paste(
      "bandwidth = \"multiscale\" is a test's: w_test() and w_map() look at",
      "W at several bandwidths; w_stat() computes W at one, \"median\" or",
      "numbers."), call)
  }
  prepared <- prepare_variables(variables, kernel, bandwidth, standardize,
                                call)
  check_categories(prepared, variables$by_column,
                   "W carries no information about dependence", call)
  warn_constant(prepared, variables$by_column,
                "it says nothing about dependence", call)
  flat <- flatness(prepared)
  if (flat$flat) {
    warning(simpleWarning(flat_message(
      prepared, "W is rounding error and carries no information"), call))
  }
  announce_pass(prepared, threads, progress)
  variables_w(prepared, threads, progress = progress)
}

# The expressions given as x and y, as text, and when x is written as
# list(...), the expression of each element, as data.frame() names its
# columns.
data_labels <- function(x, y) {
  elements <- NULL
  if (is.call(x) && (identical(x[[1]], quote(list)) ||
                     identical(x[[1]], quote(base::list)))) {
    arguments <- as.list(x)[-1]
    if (!any(vapply(arguments, identical, logical(1), quote(...)))) {
      elements <- vapply(arguments, argument_label, character(1))
    }
  }
  list(x = argument_label(x), y = argument_label(y),
       elements = unname(elements))
}

# An expression as one line of text; a syntactic name, the usual case, is
# its own text (deparse() costs more than the rest of a small call's checks).
argument_label <- function(e) {
  if (is.null(e)) return("NULL")
  if (is.name(e)) {
    text <- as.character(e)
    if (identical(make.names(text), text)) return(text)
  }
  paste(deparse(e, width.cutoff = 500L), collapse = " ")
}

# W of prepared variables: the exact routine's double when every variable is
# one column at bandwidth 1, unless it overflows (its powers of n do with
# many columns); the engine's otherwise, from `pass` when the engine has
# already been over the data.
variables_w <- function(prepared, threads, pass = NULL, progress = FALSE) {
  if (prepared$exact) {
    w <- routine_w(prepared$data, prepared$kernel[[1]])
    if (is.finite(w)) return(w)
  }
  if (is.null(pass)) {
    pass <- engine_pass(prepared, FALSE, FALSE, threads, progress = progress)
  }
  pass$W
}

# One pass of the engine over the pairs of rows: W and, when asked, each
# variable's kernel averages a, b and c (rows of a 3-by-V matrix) and the
# base that permutation replicates start from, here or spread over workers
# (as start_workers() gives them) in tiles (run_pass()).
engine_pass <- function(prepared, moments, base, threads,
                        workers = NULL, call = NULL, progress = FALSE) {
  run_pass(
    prepared,
    here = bquote(.Call(w_engine_cpp, scaled, sizes, kernel, .(moments),
                        .(base), threads, progress)),
    tile = bquote(.Call(w_tile_sums_cpp, scaled, sizes, kernel, piece,
                        .(moments), threads, start)),
    join = bquote(.Call(w_join_sums_cpp, scaled, sizes, kernel, parts,
                        .(moments), .(base))),
    weight = ncol(prepared$scaled) + length(prepared$sizes),
    workers, threads, call, progress)
}
