# One child process of the fuzzer: checks the cases it is given, in order,
# and appends one tab-separated line per case to the results file. Before
# each case it writes the case's name to the progress file, so that if the
# process dies (a crash, a sanitizer report) the parent knows which case
# killed it.
#
# Rscript tools/fuzz/batch.R ROOT CASES PROGRESS RESULTS
# CASES holds one case a line: a seed, or the path of a saved case (.rds).
fuzz_root <- commandArgs(trailingOnly = TRUE)[1]
suppressPackageStartupMessages(library(Bexil))
source(file.path(fuzz_root, "tools", "fuzz", "runner.R"))
source(file.path(fuzz_root, "tools", "fuzz", "cases.R"))

check_in_child(function(name) {
  case <- if (grepl("\\.rds$", name)) readRDS(name) else fuzz_case(as.integer(name))
  c(case$recipe, fuzz_check(case))
}, function(message) {
  list("?", outcome = "?", type = "?", status = "fuzzer error", detail = message)
})
