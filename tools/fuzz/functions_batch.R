# One child process of the fuzzer of the R functions: runs the cases it is
# given, in order, and appends one tab-separated line per case to the
# results file. Before each case it writes the case's seed to the progress
# file, so that if the process dies or hangs the parent knows which case it
# was on.
#
# Rscript tools/fuzz/functions_batch.R ROOT CASES PROGRESS RESULTS
fuzz_root <- commandArgs(trailingOnly = TRUE)[1]
suppressPackageStartupMessages(library(Bexil))
source(file.path(fuzz_root, "tools", "fuzz", "runner.R"))
source(file.path(fuzz_root, "tools", "fuzz", "functions.R"))

check_in_child(function(seed) {
  case <- fn_case(as.integer(seed))
  c(case$target, unlist(fn_check(case)))
}, function(message) c("?", "fault", paste("fuzzer error:", message)))
