# What both fuzzers read from their command line: numeric options given as
# --name value, and the repository's root, two levels above the script.

option <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else as.numeric(args[at + 1])
}

fuzz_script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
fuzz_root <- normalizePath(file.path(dirname(fuzz_script), "..", ".."))
