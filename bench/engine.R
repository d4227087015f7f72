# Speed and memory of the engine (w_engine_cpp, w_replicates_cpp), by
# hand: Rscript bench/engine.R [rounds]. Medians over the rounds, in one
# process; needs dHSIC for the permutation test it is compared with.
library(Bexil)
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) > 0) as.integer(args[1]) else 5L

seconds <- function(expr, rounds) {
  expr <- substitute(expr)
  env <- parent.frame()
  median(vapply(seq_len(rounds), function(i)
    system.time(eval(expr, env), gcFirst = FALSE)[["elapsed"]], numeric(1)))
}

cat("W, one column per variable, one thread: engine against the routines\n")
for (n in c(500L, 2000L)) {
  set.seed(n)
  x <- matrix(rnorm(n * 5), n)
  sizes <- rep(1L, 5)
  for (kernel in c("gaussian", "laplace")) {
    routine <- if (kernel == "gaussian") function() .Call(Bexil:::TmW_Gauss_cpp, x)
               else function() .Call(Bexil:::TmW_Lap_cpp, x)
    reps <- if (n == 500L) 20L else 2L
    engine <- seconds(for (i in seq_len(reps))
      .Call(Bexil:::w_engine_cpp, x, sizes, kernel, FALSE, FALSE, 1L, NULL), rounds) / reps
    moments <- seconds(for (i in seq_len(reps))
      .Call(Bexil:::w_engine_cpp, x, sizes, kernel, TRUE, FALSE, 1L, NULL), rounds) / reps
    old <- seconds(for (i in seq_len(reps)) routine(), rounds) / reps
    cat(sprintf("  n = %4d p = 5 %-8s routine %.4f s  engine %.4f s (ratio %.2f)  with moments %.4f s\n",
                n, kernel, old, engine, engine / old, moments))
  }
}

cat("\nPermutation replicates, n = 500, p = 5 one-column variables, B = 199, Gaussian\n")
set.seed(1)
n <- 500L
x <- matrix(rnorm(n * 5), n)
perms <- matrix(replicate(199 * 4, sample.int(n)), n)
replicates <- function(threads) {
  base <- .Call(Bexil:::w_engine_cpp, x, rep(1L, 5), "gaussian", FALSE, TRUE, threads, NULL)$base
  .Call(Bexil:::w_replicates_cpp, x, rep(1L, 5), "gaussian", base, perms, threads)
}
engine1 <- seconds(replicates(1L), rounds)
engine2 <- seconds(replicates(2L), rounds)
dhsic <- if (requireNamespace("dHSIC", quietly = TRUE)) {
  seconds(dHSIC::dhsic.test(x, matrix.input = TRUE, method = "permutation", B = 199),
          max(1L, rounds %/% 2L))
} else NA_real_
cat(sprintf("  dHSIC %.3f s  engine 1 thread %.3f s (%.1f times faster)  2 threads %.3f s (%.2f times faster again)\n",
            dhsic, engine1, dhsic / engine1, engine2, engine1 / engine2))

cat("\nPeak memory at n = 20000, p = 5 (fresh R process, peak resident size)\n")
child <- '
  library(Bexil)
  hwm <- function() as.numeric(gsub("[^0-9]", "", grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE))) / 1024
  set.seed(1); n <- 20000L
  x <- matrix(rnorm(n * 5), n)
  perms <- matrix(replicate(2 * 4, sample.int(n)), n)
  gc(); base <- hwm()
  w <- .Call(Bexil:::w_engine_cpp, x, rep(1L, 5), "gaussian", TRUE, TRUE, 2L, NULL)
  after_w <- hwm()
  r <- .Call(Bexil:::w_replicates_cpp, x, rep(1L, 5), "gaussian", w$base, perms, 2L)
  cat(sprintf("  data %.1f MB; peak above the data and R: W with moments %.1f MB, 2 replicates on 2 threads %.1f MB (an n x n matrix: %.0f MB)\\n",
              8 * n * 5 / 2^20, after_w - base, hwm() - base, 8 * n^2 / 2^20))
'
script <- tempfile(fileext = ".R")
writeLines(child, script)
system2(file.path(R.home("bin"), "Rscript"), script)
