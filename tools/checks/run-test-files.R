# Runs the test files whose names match the arguments (test-<name>.R) against
# the installed package; exits non-zero on any failure.
# Rscript tools/checks/run-test-files.R gctorture [memory ...]
library(testthat)
library(Bexil)

names <- commandArgs(trailingOnly = TRUE)
results <- as.data.frame(test_dir("tests/testthat", package = "Bexil", load_package = "installed",
                                  filter = paste0("^(", paste(names, collapse = "|"), ")$"),
                                  reporter = "summary", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
skipped <- sum(results$skipped)
cat(sprintf("%s: %d expectations met, %d failed, %d tests skipped\n",
            paste(names, collapse = ", "), sum(results$nb) - failed - skipped, failed, skipped))
quit(status = if (failed > 0 || nrow(results) == 0) 1 else 0)
