w_gauss <- function(x) .Call(TmW_Gauss_cpp, x)$W
w_lap <- function(x) .Call(TmW_Lap_cpp, x)$W
routines <- list(gaussian = w_gauss, laplace = w_lap)

# R's own functions never give an object a "dim" that disagrees with its
# length, but unserialize() of an edited serialization does: `dim_bytes`
# replaces the serialized integer "dim" of x (big-endian XDR).
with_edited_dim <- function(x, dim_bytes) {
  bytes <- serialize(x, NULL, xdr = TRUE)
  old <- c(as.raw(c(0, 0, 0, 13, 0, 0, 0, 2)),
           writeBin(dim(x), raw(), endian = "big"))
  at <- which(vapply(seq_len(length(bytes) - length(old) + 1), function(i)
    identical(bytes[i:(i + length(old) - 1)], old), logical(1)))
  stopifnot(length(at) == 1)
  unserialize(c(bytes[seq_len(at - 1)], dim_bytes,
                bytes[-seq_len(at + length(old) - 1)]))
}
int_dim_bytes <- function(d) {
  c(as.raw(c(0, 0, 0, 13, 0, 0, 0, length(d))), writeBin(as.integer(d), raw(), endian = "big"))
}
double_dim_bytes <- function(d) {
  c(as.raw(c(0, 0, 0, 14, 0, 0, 0, length(d))), writeBin(as.double(d), raw(), endian = "big"))
}

# Runs expr and fails if R reported an unbalanced protection stack, which it
# prints to the message stream rather than signalling.
expect_protect_balanced <- function(expr) {
  printed <- capture.output(value <- tryCatch(expr, error = function(e) e),
                            type = "message")
  expect_false(any(grepl("stack imbalance", printed)), label = paste(printed, collapse = "\n"))
  invisible(value)
}
