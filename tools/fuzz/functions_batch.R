# One child process of the fuzzer of the R functions: runs the cases it is
# given, in order, and appends one tab-separated line per case to the
# results file. Before each case it writes the case's seed to the progress
# file, so that if the process dies or hangs the parent knows which case it
# was on.
#
# Rscript tools/fuzz/functions_batch.R ROOT CASES PROGRESS RESULTS
args <- commandArgs(trailingOnly = TRUE)
fuzz_root <- args[1]
seeds <- readLines(args[2])
progress <- args[3]
results <- args[4]

suppressPackageStartupMessages(library(Bexil))
source(file.path(fuzz_root, "tools", "fuzz", "functions.R"))

clean <- function(text) gsub("[\t\n]", " ", text)

for (seed in seeds) {
  writeLines(seed, progress)
  checked <- tryCatch({
    case <- fn_case(as.integer(seed))
    c(case$target, unlist(fn_check(case)))
  }, error = function(e) c("?", "fault", paste("fuzzer error:", conditionMessage(e))))
  cat(paste(clean(c(seed, checked)), collapse = "\t"), "\n", sep = "",
      file = results, append = TRUE)
}
writeLines("done", progress)
