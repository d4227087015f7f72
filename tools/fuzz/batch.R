# One child process of the fuzzer: checks the cases it is given, in order,
# and appends one tab-separated line per case to the results file. Before
# each case it writes the case's name to the progress file, so that if the
# process dies (a crash, a sanitizer report) the parent knows which case
# killed it.
#
# Rscript tools/fuzz/batch.R ROOT CASES PROGRESS RESULTS
# CASES holds one case a line: a seed, or the path of a saved case (.rds).
args <- commandArgs(trailingOnly = TRUE)
fuzz_root <- args[1]
cases <- readLines(args[2])
progress <- args[3]
results <- args[4]

suppressPackageStartupMessages(library(Bexil))
source(file.path(fuzz_root, "tools", "fuzz", "cases.R"))

clean <- function(text) gsub("[\t\n]", " ", text)

for (name in cases) {
  writeLines(name, progress)
  checked <- tryCatch({
    case <- if (grepl("\\.rds$", name)) readRDS(name) else fuzz_case(as.integer(name))
    c(case$recipe, fuzz_check(case))
  }, error = function(e) {
    list("?", outcome = "?", type = "?", status = "fuzzer error", detail = conditionMessage(e))
  })
  cat(paste(clean(c(name, unlist(checked))), collapse = "\t"), "\n", sep = "",
      file = results, append = TRUE)
}
writeLines("done", progress)
