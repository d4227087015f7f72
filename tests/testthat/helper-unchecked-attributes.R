# R's own functions refuse to give an object a "dim" that disagrees with its
# length, or to give an environment a "dim" at all, but a caller can still
# hand the routines such an object by editing a serialization. This does the
# same: each attribute is set under a stand-in name of the same length, which
# is then renamed in the serialized bytes, where no check looks.
with_unchecked_attributes <- function(x, ...) {
  attrs <- list(...)
  stand_ins <- character(0)
  taken <- c(names(attributes(x)), names(attrs))
  for (name in names(attrs)) {
    stand_in <- fresh_stand_in(nchar(name, "bytes"), c(taken, stand_ins))
    attr(x, stand_in) <- attrs[[name]]
    stand_ins[[name]] <- stand_in
  }
  bytes <- serialize(x, NULL, xdr = TRUE, version = 3)
  for (name in names(stand_ins)) {
    at <- find_symbol_bytes(bytes, stand_ins[[name]])
    if (length(at) != 1) stop("stand-in name for \"", name, "\" is not unique in the serialization")
    bytes[at + seq_len(nchar(name, "bytes")) - 1] <- charToRaw(name)
  }
  unserialize(bytes)
}

fresh_stand_in <- function(width, taken) {
  for (i in seq_len(1000)) {
    candidate <- substr(paste0("Z", i, strrep("q", width)), 1, width)
    if (!candidate %in% taken) return(candidate)
  }
  stop("no stand-in name of width ", width)
}

# Offsets of the bytes of a name in a big-endian serialization, where a
# CHARSXP's four-byte length comes just before them.
find_symbol_bytes <- function(bytes, name) {
  pattern <- c(writeBin(nchar(name, "bytes"), raw(), endian = "big"), charToRaw(name))
  last <- length(bytes) - length(pattern) + 1
  if (last < 1) return(integer(0))
  at <- which(bytes[seq_len(last)] == pattern[1])
  for (k in seq_along(pattern)[-1]) at <- at[bytes[at + k - 1] == pattern[k]]
  at + 4
}
