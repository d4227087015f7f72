#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck (R -d valgrind), as CRAN's
# valgrind checks do. Fails on any memory error, and on any block definitely
# or indirectly lost whose allocation passed through the package; R's own
# blocks still held at exit are R's business. The full log is kept in
# VALGRIND_LOG (default: valgrind.log at the top of the repository).
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v valgrind >/dev/null 2>&1; then
  if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >/dev/null 2>&1 || true
  fi
  command -v valgrind >/dev/null 2>&1 || { echo "valgrind.sh: valgrind is not installed" >&2; exit 2; }
fi

# The vector exp's test compares 10^8 arguments by default, minutes of work
# under valgrind; a million reaches the same classes of arguments.
export BEXIL_EXP_TEST_ARGUMENTS=${BEXIL_EXP_TEST_ARGUMENTS:-1e6}
# Level and power simulations, which repeat paths the small tests take, and
# the gctorture tests, which run under the sanitized build, skip themselves.
export BEXIL_VALGRIND=1

log=${VALGRIND_LOG:-$PWD/valgrind.log}
status=0
R -d "valgrind --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=none --num-callers=40 --log-file=$log" \
  --vanilla --no-echo -f tools/run-tests.R || status=$?

Rscript - "$log" "$status" <<'RSCRIPT'
args <- commandArgs(trailingOnly = TRUE)
log <- readLines(args[1])
tests_status <- as.integer(args[2])
errors <- as.integer(sub(".*ERROR SUMMARY: ([0-9]+) errors.*", "\\1",
                         grep("ERROR SUMMARY:", log, value = TRUE)))
# A loss record runs from its heading to the next empty "==pid== " line.
body <- sub("^==[0-9]+== ?", "", log)
starts <- grep("are (definitely|indirectly) lost in loss record", body)
ends <- vapply(starts, function(s) {
  blank <- which(body == "" & seq_along(body) > s)
  if (length(blank) > 0) blank[1] else length(body)
}, numeric(1))
# A frame of the package shows as its source file when it has debugging
# information, as one of its two libraries otherwise.
ours_pattern <- paste(c("Bexil\\.so", "BexilEngine\\.so",
                        gsub(".", "\\.", basename(list.files("src", "\\.(cpp|h)$", recursive = TRUE)), fixed = TRUE)),
                      collapse = "|")
ours <- Filter(function(i) any(grepl(ours_pattern, body[starts[i]:ends[i]])), seq_along(starts))
summary <- grep("(definitely|indirectly) lost:", body, value = TRUE)
cat(sprintf("valgrind: %s memory errors; %d loss records in all, %d of them from Bexil\n",
            paste(errors, collapse = "+"), length(starts), length(ours)))
cat(paste0("  ", summary), sep = "\n")
for (i in ours) cat(utils::head(body[starts[i]:ends[i]], 12), sep = "\n")
failed <- length(errors) == 0 || any(errors > 0) || length(ours) > 0 || tests_status != 0
if (any(errors > 0)) cat("valgrind: memory errors reported, see", args[1], "\n")
if (tests_status != 0) cat("valgrind: the test run itself failed (status ", tests_status, ")\n", sep = "")
quit(status = if (failed) 1 else 0)
RSCRIPT
