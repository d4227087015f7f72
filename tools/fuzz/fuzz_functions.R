# The fuzzer of the package's R functions: hostile data and arguments for
# w_stat(), w_test(), print() and plot() (tools/fuzz/functions.R), run in
# child R processes so that a crash or a hang is caught and pinned on the
# case that caused it. Each outcome is a value that holds, a clean refusal
# naming what the user gave, or a fault.
#
# Rscript tools/fuzz/fuzz_functions.R [--cases N] [--seed FIRST] [--jobs J]
#                                     [--batch B] [--timeout SECONDS]
#
# Seeds FIRST to FIRST + N - 1 are run, after the seeds listed in
# tools/fuzz/function-regressions.tsv. Exits non-zero on any fault; new
# faulty seeds are added to that list, to be committed with the fix.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "runner.R"))
n_cases <- option("cases", 600)
first_seed <- option("seed", 1)
jobs <- option("jobs", 2)
batch_size <- option("batch", 300)
time_limit <- option("timeout", 120)

regression_index <- file.path(fuzz_root, "tools", "fuzz", "function-regressions.tsv")
result_columns <- c("seed", "target", "outcome", "detail")

replayed <- if (file.exists(regression_index)) {
  as.character(utils::read.delim(regression_index, colClasses = "character")$seed)
}
seeds <- as.character(seq(first_seed, length.out = n_cases))
# A seed whose call kills or hangs its child is a fault.
run <- run_in_batches(unique(c(replayed, seeds)), batch_size, jobs, "functions_batch.R",
                      result_columns, function(at, what, log) {
  data.frame(seed = at, target = "?", outcome = "fault",
             detail = paste(c(what, utils::tail(log, 4)), collapse = " | "))
}, time_limit)
results <- run$results
elapsed <- run$elapsed

cat(sprintf("fuzz-functions: %d calls (seeds %s to %s, and %d replayed) in %.0f s\n",
            nrow(results), seeds[1], seeds[length(seeds)], length(replayed), elapsed))
cat("\noutcomes by function:\n")
print(table(results$target, results$outcome))
refused <- results$detail[results$outcome == "refused"]
cat("\nthe commonest refusals:\n")
counts <- sort(table(refused), decreasing = TRUE)
cat(sprintf("  %5d  %s\n", as.integer(utils::head(counts, 15)),
            names(utils::head(counts, 15))), sep = "")

faults <- results[results$outcome == "fault", ]
if (nrow(faults) == 0) {
  cat(sprintf("\nfuzz-functions: no fault in %d calls\n", nrow(results)))
  quit(status = 0)
}
cat(sprintf("\nfuzz-functions: %d of %d calls FAULTED%s\n", nrow(faults), nrow(results),
            if (nrow(faults) > 20) "; the first 20:" else ""))
for (i in seq_len(min(nrow(faults), 20))) {
  cat(sprintf("  seed %s [%s]: %s\n", faults$seed[i], faults$target[i], faults$detail[i]))
}
new_seeds <- setdiff(faults$seed, replayed)
if (length(new_seeds) > 0) {
  if (!file.exists(regression_index)) writeLines("seed\tfault", regression_index)
  cat(paste(new_seeds, gsub("\t", " ", substr(faults$detail[match(new_seeds, faults$seed)], 1, 200)),
            sep = "\t"), file = regression_index, sep = "\n", append = TRUE)
  cat(sprintf("\nfuzz-functions: kept %d new faulty seed(s) in %s; commit it with the fix\n",
              length(new_seeds), "tools/fuzz/function-regressions.tsv"))
}
quit(status = 1)
