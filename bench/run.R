# Times the package's two routines against the literal algorithm (the same
# doubles, computed with a work matrix per row and both orders of every
# pair), the Gaussian floor (the exp() calls alone) and the peer package
# dHSIC, interleaved in one R process, with medians over several rounds.
#
#   Rscript bench/run.R [rounds] [sizes]
#
# sizes is a comma-separated list of n x p, e.g. "500x2,2000x10"; the default
# is every n in 500, 2000, 8000 with every p in 2, 10, 100. Run it on an idle
# machine; it pins nothing and uses one core.
library(Bexil)

args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 5L
sizes <- if (length(args) >= 2) {
  do.call(rbind, lapply(strsplit(strsplit(args[2], ",")[[1]], "x"), as.numeric))
} else {
  as.matrix(expand.grid(p = c(2, 10, 100), n = c(500, 2000, 8000))[, 2:1])
}

here <- dirname(normalizePath(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE))))
Sys.setenv(PKG_CXXFLAGS = "-ffp-contract=off")
Rcpp::sourceCpp(file.path(here, "literal.cpp"))
Rcpp::sourceCpp(file.path(here, "exp_floor.cpp"))
have_dhsic <- requireNamespace("dHSIC", quietly = TRUE)

# Peak resident memory of one call, in MB above what the process held just
# before it: measured in a fresh R process, whose allocator has no freed
# pages to hand out again, with the kernel's high-water mark reset first
# (Linux only; NA elsewhere).
peak_mb <- function(n, p, call, package) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf("set.seed(%d); x <- matrix(rnorm(%d * %d), %d, %d)", n + p, n, p, n, p),
    "columns <- lapply(seq_len(ncol(x)), function(l) x[, l])",
    sprintf("invisible(loadNamespace('%s'))", package),
    "status <- function(key) {",
    "  line <- grep(paste0('^', key, ':'), readLines('/proc/self/status'), value = TRUE)",
    "  as.numeric(gsub('[^0-9]', '', line)) / 1024",
    "}",
    "invisible(gc())",
    "writeLines('5', '/proc/self/clear_refs')",
    "before <- status('VmRSS')",
    sprintf("invisible(%s)", call),
    "cat(status('VmHWM') - before)"), script)
  out <- tryCatch(system2(file.path(R.home("bin"), "Rscript"), script,
                          stdout = TRUE, stderr = FALSE),
                  error = function(e) NA_character_, warning = function(w) NA_character_)
  suppressWarnings(as.numeric(out[length(out)]))
}

# CPU seconds per call of f (less disturbed than wall time by other work on
# the machine), repeating quick calls so that one measurement lasts at least
# a tenth of a second.
cpu_seconds <- function() sum(proc.time()[c("user.self", "sys.self")])
timed <- function(f, repeats) {
  gc()
  start <- cpu_seconds()
  for (i in seq_len(repeats)) value <- f()
  list(seconds = (cpu_seconds() - start) / repeats, value = value)
}

repeats_for <- function(f) {
  once <- timed(f, 1)$seconds
  max(1L, as.integer(ceiling(0.1 / max(once, 1e-6))))
}

# f with BEXIL_VECTOR_PATH set to path ("" leaves the choice to the processor).
on_path <- function(path, f) function() {
  old <- Sys.getenv("BEXIL_VECTOR_PATH", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("BEXIL_VECTOR_PATH") else Sys.setenv(BEXIL_VECTOR_PATH = old))
  Sys.setenv(BEXIL_VECTOR_PATH = path)
  f()
}

results <- list()
for (row in seq_len(nrow(sizes))) {
  n <- sizes[row, 1]
  p <- sizes[row, 2]
  set.seed(n + p)
  x <- matrix(rnorm(n * p), n, p)
  columns <- lapply(seq_len(p), function(l) x[, l])
  gaussian <- function() .Call(Bexil:::TmW_Gauss_cpp, x)$W
  laplace <- function() .Call(Bexil:::TmW_Lap_cpp, x)$W
  methods <- list(
    gaussian = on_path("", gaussian),
    gaussian_avx2 = on_path("avx2", gaussian),
    gaussian_baseline = on_path("baseline", gaussian),
    laplace = on_path("", laplace),
    laplace_avx2 = on_path("avx2", laplace),
    laplace_baseline = on_path("baseline", laplace),
    literal_gaussian = function() literal_w(x, "gaussian"),
    literal_laplace = function() literal_w(x, "laplace"),
    exp_floor = function() exp_floor(x)
  )
  # dHSIC keeps p n-by-n matrices; skip it where they would not fit in 8 GB
  if (have_dhsic && p * n^2 * 8 <= 8e9) {
    methods$dhsic <- function() {
      n * dHSIC::dhsic(columns, kernel = "gaussian.fixed", bandwidth = sqrt(0.5))$dHSIC
    }
  }
  # the literal algorithm needs minutes at the largest sizes: fewer rounds there
  size_rounds <- if (n * n * p > 1e9) min(rounds, 1L) else rounds
  seconds <- matrix(NA_real_, size_rounds, length(methods), dimnames = list(NULL, names(methods)))
  values <- list()
  repeats <- lapply(methods, repeats_for)
  for (r in seq_len(size_rounds)) {
    for (m in sample(names(methods))) {
      run <- timed(methods[[m]], repeats[[m]])
      seconds[r, m] <- run$seconds
      values[[m]] <- run$value
    }
  }
  memory <- c(
    gaussian = peak_mb(n, p, ".Call(Bexil:::TmW_Gauss_cpp, x)", "Bexil"),
    laplace = peak_mb(n, p, ".Call(Bexil:::TmW_Lap_cpp, x)", "Bexil"),
    dhsic = if (is.null(methods$dhsic)) NA_real_ else peak_mb(n, p, paste(
      "dHSIC::dhsic(columns, kernel = 'gaussian.fixed', bandwidth = sqrt(0.5))"),
      "dHSIC"))
  median_of <- function(m) if (m %in% colnames(seconds)) median(seconds[, m]) else NA_real_
  results[[row]] <- data.frame(
    n = n, p = p, rounds = size_rounds,
    gauss_s = median_of("gaussian"),
    lap_s = median_of("laplace"),
    literal_gauss_x = median_of("literal_gaussian") / median_of("gaussian"),
    literal_lap_x = median_of("literal_laplace") / median_of("laplace"),
    gauss_over_floor = median_of("gaussian") / median_of("exp_floor"),
    gauss_avx2_over_floor = median_of("gaussian_avx2") / median_of("exp_floor"),
    gauss_base_over_floor = median_of("gaussian_baseline") / median_of("exp_floor"),
    lap_avx2_x = median_of("laplace_avx2") / median_of("laplace"),
    lap_base_x = median_of("laplace_baseline") / median_of("laplace"),
    dhsic_x = median_of("dhsic") / median_of("gaussian"),
    same_bits = all(vapply(values[grep("^gaussian", names(values))], identical,
                           logical(1), values$literal_gaussian)) &&
      all(vapply(values[grep("^laplace", names(values))], identical,
                 logical(1), values$literal_laplace)),
    dhsic_rel_diff = if (is.null(values$dhsic)) NA_real_ else
      abs(values$dhsic - values$gaussian) / abs(values$gaussian),
    mem_gauss_mb = memory[["gaussian"]],
    mem_lap_mb = memory[["laplace"]],
    mem_dhsic_mb = memory[["dhsic"]]
  )
  print(results[[row]], digits = 3, row.names = FALSE)
}

cat("\nSeconds are medians of CPU time; *_x columns are how many times longer the other",
    "method takes than the package's routine; gauss_over_floor is the",
    "Gaussian routine's time over that of its exp() calls alone, on the widest",
    "vector path, on BEXIL_VECTOR_PATH=avx2 and on =baseline; lap_avx2_x and",
    "lap_base_x are the Laplace routine's time on those paths over the widest's.",
    "same_bits: every path's W is the literal algorithm's.\n\n")
print(do.call(rbind, results), digits = 3, row.names = FALSE)
