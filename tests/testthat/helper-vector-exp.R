exp_vector <- function(x) .Call(exp_array_cpp, x)

# The evaluation that exp_array takes under a cap on BEXIL_VECTOR_PATH (NA
# leaves the choice to the processor and the self-test).
exp_path_under <- function(cap) {
  withr::with_envvar(c(BEXIL_VECTOR_PATH = cap), .Call(exp_array_path_cpp))
}

# Every evaluation this machine has: "baseline" (the C library's exp() one
# call at a time) and whichever vector paths passed their self-test.
exp_paths <- function() unique(vapply(c("baseline", "avx2", NA), exp_path_under, ""))

# Doubles from their bit patterns, given as hexadecimal strings.
double_from_bits <- function(hex) {
  vapply(hex, function(h) {
    bytes <- as.raw(strtoi(substring(h, seq(1, 15, 2), seq(2, 16, 2)), 16L))
    readBin(rev(bytes), "double", size = 8, endian = "little")
  }, numeric(1), USE.NAMES = FALSE)
}

# b and its k neighbouring doubles on either side, for |b| a power of two
# (whose lower neighbours are twice as close) or not.
neighbours <- function(b, k = 64) {
  e <- floor(log2(abs(b)))
  above <- 2^(e - 52)
  below <- if (abs(b) == 2^e) above / 2 else above
  sort(c(b - seq_len(k) * below * sign(b), b, b + seq_len(k) * above * sign(b)))
}

# The same doubles to the bit, NaN payloads and the sign of zero included.
expect_same_bits <- function(object, expected, label) {
  same <- identical(object, expected, num.eq = FALSE, single.NA = FALSE)
  differing <- if (same || length(object) != length(expected)) NA else
    sum(vapply(seq_along(object), function(i)
      !identical(object[i], expected[i], num.eq = FALSE, single.NA = FALSE), logical(1)))
  expect(same, sprintf("%s: %s of %d doubles differ in their bits", label, differing, length(expected)))
}
