# The fuzzer: hands generated hostile R objects (tools/fuzz/cases.R) to both
# entry routines, in child R processes so that a crash or a sanitizer report
# is caught and pinned on the case that caused it. The environment decides
# the build under test: under tools/checks/sanitized.sh the children run the
# sanitized one.
#
# Rscript tools/fuzz/fuzz.R [--cases N] [--seed FIRST] [--jobs J]
#                           [--batch B] [--timeout SECONDS]
#
# Seeds FIRST to FIRST + N - 1 are checked, after every saved regression
# case. A case that fails is saved in tools/fuzz/regressions/ (the object
# itself, since a later generator may make another object from the same
# seed) and listed in tools/fuzz/regressions.tsv, to be committed: from then
# on every run replays it. Exits non-zero on any failure.

options(warn = 1)

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "runner.R"))
n_cases <- option("cases", 3000)
first_seed <- option("seed", 1)
jobs <- option("jobs", 2)
batch_size <- option("batch", 500)
time_limit <- option("timeout", 900)

regression_dir <- file.path(fuzz_root, "tools", "fuzz", "regressions")
regression_index <- file.path(fuzz_root, "tools", "fuzz", "regressions.tsv")

suppressPackageStartupMessages(library(Bexil))
source(file.path(fuzz_root, "tools", "fuzz", "cases.R"))

# Lines of a child's output that mean failure even if the child went on.
report_markers <- paste(c("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                          "UndefinedBehaviorSanitizer", "stack imbalance", "caught segfault",
                          "caught illegal operation", "caught bus error"), collapse = "|")

result_columns <- c("case", "recipe", "outcome", "type", "status", "detail")

replayed <- c(
  if (dir.exists(regression_dir)) sort(list.files(regression_dir, "\\.rds$", full.names = TRUE)),
  if (file.exists(regression_index)) {
    as.character(utils::read.delim(regression_index, colClasses = "character")$seed)
  })
seeds <- as.character(seq(first_seed, length.out = n_cases))
# A case that kills its child, or makes it print a sanitizer's report,
# fails.
run <- run_in_batches(c(replayed, seeds), batch_size, jobs, "batch.R", result_columns,
                      function(at, what, log) {
  data.frame(case = at, recipe = "?", outcome = "?", type = "?", status = "crash",
             detail = paste(c(what, log), collapse = " | "))
}, time_limit, report_markers)
results <- run$results
elapsed <- run$elapsed

cat(sprintf("fuzz: %d generated cases (seeds %s to %s) and %d replayed regression cases, each handed to both routines, in %.0f s\n",
            length(seeds), seeds[1], seeds[length(seeds)], length(replayed), elapsed))
cat("\noutcomes owed and found:\n")
print(table(results$outcome[results$status == "pass"]))
cat("\nR types of the objects:\n")
print(table(results$type))

known <- results[results$status == "known fault", ]
if (nrow(known) > 0) {
  cat("\nfuzz: cases stepped around, for faults known and not yet mended (tools/fuzz/cases.R):\n")
  counts <- table(known$detail)
  cat(sprintf("  %d: %s\n", as.integer(counts), names(counts)), sep = "")
}

failed <- results[!results$status %in% c("pass", "known fault"), ]
if (nrow(failed) == 0) {
  cat(sprintf("\nfuzz: %d cases passed, none failed\n", sum(results$status == "pass")))
  quit(status = 0)
}

cat(sprintf("\nfuzz: %d of %d cases FAILED%s\n", nrow(failed), nrow(results),
            if (nrow(failed) > 20) "; the first 20:" else ""))
for (i in seq_len(min(nrow(failed), 20))) {
  cat(sprintf("  %s [%s, %s]: %s\n", sub(paste0(fuzz_root, "/"), "", failed$case[i], fixed = TRUE),
              failed$status[i], failed$recipe[i], failed$detail[i]))
}

# Failed seeds are kept: the object as made today, and the seed in the index.
new_seeds <- setdiff(failed$case[grepl("^[0-9]+$", failed$case)], replayed)
if (length(new_seeds) > 0) {
  dir.create(regression_dir, showWarnings = FALSE)
  for (seed in new_seeds) {
    saveRDS(fuzz_case(as.integer(seed)), file.path(regression_dir, paste0("seed-", seed, ".rds")),
            version = 3)
  }
  if (!file.exists(regression_index)) writeLines("seed\tfailure", regression_index)
  cat(paste(new_seeds, gsub("\t", " ", substr(failed$detail[match(new_seeds, failed$case)], 1, 200)),
            sep = "\t"), file = regression_index, sep = "\n", append = TRUE)
  cat(sprintf("\nfuzz: kept %d new failing case(s) in %s and %s; commit them with the fix\n",
              length(new_seeds), "tools/fuzz/regressions/", "tools/fuzz/regressions.tsv"))
}
quit(status = 1)
