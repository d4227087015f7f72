# Runs the test suite against the installed package and ends with the line
# "N passed, N failed" that CI reads; exits non-zero on any failure.
library(testthat)
library(Bexil)

results <- as.data.frame(test_dir("tests/testthat", package = "Bexil",
                                  load_package = "installed",
                                  reporter = "summary", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
