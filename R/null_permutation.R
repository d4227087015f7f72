# The permutation null distribution of a statistic: the statistic against
# its replicates under permutations of the rows, for w_test(), each row of
# w_map() and the multiscale test alike.

# The statistic's p-value from its replicates (B of them, B + 1 values with
# the data's), with the replicates, in the shape of every null distribution
# of the package. `rounding` is the statistic's rounding level, below which
# a replicate ties with it (see lowest_reaching()). With fewer than two
# variables that vary (`varying`), the statistic is the same under every
# order of the rows, and the p-value is 1.
permutation_null <- function(statistic, replicates, rounding, varying = 2) {
  p_value <- if (varying < 2) 1 else
    (1 + sum(replicates_reaching(statistic, replicates, rounding))) /
      (length(replicates) + 1)
  list(statistic = statistic, p.value = p_value,
       parameter = c(B = length(replicates)), replicates = replicates,
       reached = lowest_reaching(statistic, rounding))
}

# Which replicates reach the statistic, ties included.
replicates_reaching <- function(statistic, replicates, rounding) {
  replicates >= lowest_reaching(statistic, rounding)
}

# The smallest value that reaches the statistic: it less its ties. A
# replicate within a relative sqrt(epsilon) of it, or within its rounding
# level (whichever is wider), is a tie: a permutation that leaves it
# unchanged in exact arithmetic may change its last bits, and where it is no
# larger than its rounding, replicates as small are no evidence against
# independence.
lowest_reaching <- function(statistic, rounding) {
  statistic - pmax(sqrt(.Machine$double.eps) * abs(statistic), rounding)
}

# The replicates are kept (for plot() and the user), 8 bytes each, for
# every row of a map (`rows`; NULL for one test), and by the multiscale map
# for every row at each of its scales and of their Q (`sets` of them): B is
# refused when that would take more than 1 GiB or half the memory the
# system says is available. A p-value's Monte Carlo error, sqrt(p (1 - p) /
# B), is already below 0.0001 at p = 0.05 from B = 5e6.
check_replicate_memory <- function(B, call, rows = NULL, sets = 1) {
  bytes <- 8 * B * sets * if (is.null(rows)) 1 else rows
  limit <- min(2^30, available_memory() / 2, na.rm = TRUE)
  if (bytes <= limit) return(invisible())
  if (!is.null(rows)) {
    abort(sprintf(paste(
      "B = %s replicates of the %d rows of the map%s would take %s of memory",
      "to keep, more than the 1 GiB (or half the memory available)",
      "w_map() allows itself; choose a smaller B."),
      format(B, big.mark = ","), rows,
      if (sets > 1) sprintf(", at each of %d scales and of their Q,", sets - 1)
      else "", format_bytes(bytes)), call)
  }
  abort(sprintf(paste(
    "B = %s permutation replicates would take %s of memory to keep, more",
    "than the %s w_test() allows itself here (1 GiB, or half the memory",
    "available). The p-value's Monte Carlo error is about sqrt(p (1 - p) /",
    "B): 0.0007 at p = 0.05 with B = 1e5; choose B of at most %s."),
    format(B, big.mark = ","), format_bytes(bytes), format_bytes(limit),
    format(floor(limit / 8), big.mark = ",")), call)
}

# MemAvailable on Linux, NA elsewhere.
available_memory <- function() {
  lines <- tryCatch(readLines("/proc/meminfo", warn = FALSE),
                    error = function(e) character(0), warning = function(w) character(0))
  line <- grep("^MemAvailable:", lines, value = TRUE)
  if (length(line) != 1) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

format_bytes <- function(bytes) {
  units <- c("bytes", "KB", "MB", "GB", "TB")
  k <- max(0, min(4, floor(log(bytes, 1000))))
  sprintf("%s %s", format(bytes / 1000^k, digits = 3), units[k + 1])
}
