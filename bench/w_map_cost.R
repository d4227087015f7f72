# The cost of a gamma map against one w_stat() of the same data, by number
# of rows: 8 independent normal columns, one thread unless `threads` says
# otherwise (below), processor time (user and system), each timed over
# max(3, 30000 / rows) calls, in one process,
# after two untimed calls of each: the package's R code is not
# byte-compiled, and R's JIT compiles a function of a namespace at its
# second call, which made the second map of a session take 0.33 s at 300
# rows, where a map takes about 0.01 s (with one untimed call, that
# compilation added about 2 w_stat()s to the map's ratio at 300 rows).
# With `sets` > 1 the calls are spread over that many data sets (seeds 1,
# 2, ...): the map's rows against the others take the third moment only
# where their tail is between 1e-12 and 0.2, so its cost depends on the
# data. With `parts`, also the time of each part of the map, in units of
# one w_stat(): its pass, the kernels' spectra, the rows' gamma tails and
# the third moment (timed around the package's own functions: for the
# tails, map_tails(), or gamma_null() in builds that took the rows' tails
# one by one). With `strength` > 0 the columns depend on each other: each
# is its own normal plus `strength` times one normal that all share. With
# `threads` other than 1 (a number, or `default` for the package's default,
# every core), both run on that many threads and the times are elapsed
# ones, what the user waits.
#   Rscript bench/w_map_cost.R [sizes, comma-separated] [sets] [parts]
#     [strength] [threads]
library(Bexil)
arguments <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(arguments) >= 1) {
  as.integer(strsplit(arguments[1], ",")[[1]])
} else c(300L, 1000L, 3000L, 10000L)
sets <- if (length(arguments) >= 2) as.integer(arguments[2]) else 1L
parts <- length(arguments) >= 3 && arguments[3] == "parts"
strength <- if (length(arguments) >= 4) as.numeric(arguments[4]) else 0
threads <- if (length(arguments) >= 5 && arguments[5] != "1") {
  if (arguments[5] == "default") NULL else as.integer(arguments[5])
} else 1L
elapsed <- !identical(threads, 1L)
spent_since <- function(started) {
  used <- proc.time() - started
  if (elapsed) used[["elapsed"]] else used[["user.self"]] + used[["sys.self"]]
}
processor <- function(expr) {
  started <- proc.time()
  expr
  spent_since(started)
}
# The map's parts: each function's time, summed over the calls while
# `timing` is on.
spent <- new.env()
timing <- FALSE
namespace <- asNamespace("Bexil")
part_names <- c(pass = "run_pass", spectra = "map_spectra",
                tails = if (exists("map_tails", namespace)) "map_tails" else "gamma_null",
                third_moment = "others_skewness")
if (parts) {
  for (each in names(part_names)) local({
    part <- each
    name <- part_names[[part]]
    original <- get(name, namespace)
    timed <- function(...) {
      if (!timing) return(original(...))
      started <- proc.time()
      on.exit(spent[[part]] <- spent[[part]] + spent_since(started))
      original(...)
    }
    unlockBinding(name, namespace)
    assign(name, timed, namespace)
  })
}
for (n in sizes) {
  data <- lapply(seq_len(sets), function(s) {
    set.seed(s)
    matrix(rnorm(8 * n), n) + strength * rnorm(n)
  })
  calls <- max(3, round(3e4 / n / sets)) * sets
  which <- rep_len(seq_len(sets), calls)
  for (warm in 1:2) {
    w_stat(data[[1]], threads = threads)
    w_map(data[[1]], threads = threads, progress = FALSE)
  }
  for (part in names(part_names)) spent[[part]] <- 0
  stat <- processor(for (i in which) w_stat(data[[i]], threads = threads)) / calls
  timing <- TRUE
  map <- processor(for (i in which) w_map(data[[i]], threads = threads, progress = FALSE)) / calls
  timing <- FALSE
  cat(sprintf("%6d rows: w_stat %.4f s, w_map %.4f s, ratio %.2f (%d calls each, %d data sets%s)\n",
              n, stat, map, map / stat, calls, sets,
              if (elapsed) sprintf(", %s threads, elapsed", if (is.null(threads)) "default" else threads) else ""))
  if (parts) {
    shares <- vapply(names(part_names), function(part) spent[[part]] / calls / stat,
                     numeric(1))
    cat(sprintf("        in w_stat()s: %s, the rest %.2f\n",
                paste(sprintf("%s %.2f", names(shares), shares), collapse = ", "),
                map / stat - sum(shares)))
  }
}
