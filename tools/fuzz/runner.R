# What both fuzzers share: their command line (numeric options given as
# --name value, and the repository's root, two levels above the script), the
# running of cases in child R processes, and the children's loop over their
# cases.

option <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else as.numeric(args[at + 1])
}

fuzz_script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
fuzz_root <- normalizePath(file.path(dirname(fuzz_script), "..", ".."))

# Runs the cases in one child after another: `child` (a script of
# tools/fuzz/) is given the root, a file of the cases, a progress file, where
# it writes each case before it runs it, and a results file, where it adds a
# line of `columns` per case. When a child dies, hangs or prints a line that
# matches `markers`, the case it was on becomes failed(case, what happened,
# the log's lines that tell), a row of `columns`, and a new child takes the
# rest.
run_in_children <- function(cases, child, columns, failed, time_limit,
                            markers = NULL) {
  work <- tempfile("fuzz-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE))
  files <- file.path(work, c("cases", "progress", "results", "log"))
  names(files) <- c("cases", "progress", "results", "log")
  rows <- list()
  while (length(cases) > 0) {
    writeLines(cases, files[["cases"]])
    unlink(files[c("progress", "results")])
    status <- system2("timeout", c("--signal=KILL", time_limit,
                                   file.path(R.home("bin"), "Rscript"),
                                   file.path(fuzz_root, "tools", "fuzz", child),
                                   fuzz_root, files[["cases"]], files[["progress"]],
                                   files[["results"]]),
                      stdout = files[["log"]], stderr = files[["log"]])
    if (file.exists(files[["results"]])) {
      rows[[length(rows) + 1]] <- utils::read.delim(
        files[["results"]], header = FALSE, col.names = columns,
        colClasses = "character", quote = "")
    }
    log <- readLines(files[["log"]], warn = FALSE)
    reported <- if (is.null(markers)) integer(0) else grep(markers, log)
    at <- if (file.exists(files[["progress"]])) readLines(files[["progress"]]) else cases[1]
    if (status == 0 && identical(at, "done") && length(reported) == 0) break
    what <- if (status == 137) sprintf("no answer within %g s", time_limit) else
      sprintf("child R process ended with status %d", status)
    # A report's first lines name the fault and where it lies.
    excerpt <- if (length(reported) > 0) log[reported[1] + 0:5] else utils::tail(log, 6)
    rows[[length(rows) + 1]] <- failed(at, what, trimws(stats::na.omit(excerpt)))
    cases <- if (identical(at, "done")) character(0) else cases[-seq_len(match(at, cases))]
  }
  do.call(rbind, rows)
}

# The cases in batches of `batch_size`, `jobs` batches at a time, each batch
# run by run_in_children(). Returns the rows of all cases and the seconds
# they took.
run_in_batches <- function(cases, batch_size, jobs, child, columns, failed,
                           time_limit, markers = NULL) {
  batches <- split(cases, ceiling(seq_along(cases) / batch_size))
  started <- Sys.time()
  rows <- parallel::mclapply(batches, run_in_children, child = child,
                             columns = columns, failed = failed,
                             time_limit = time_limit, markers = markers,
                             mc.cores = jobs, mc.preschedule = FALSE)
  list(results = do.call(rbind, rows),
       elapsed = as.numeric(difftime(Sys.time(), started, units = "secs")))
}

# A child's loop (Rscript CHILD ROOT CASES PROGRESS RESULTS): for each case
# of the cases file, its name goes to the progress file before it runs, and
# the case's name and the fields that check(name) gives, or broken(message)
# when the check itself fails, are appended to the results file as one
# tab-separated line.
check_in_child <- function(check, broken) {
  args <- commandArgs(trailingOnly = TRUE)
  progress <- args[3]
  results <- args[4]
  clean <- function(text) gsub("[\t\n]", " ", text)
  for (name in readLines(args[2])) {
    writeLines(name, progress)
    fields <- tryCatch(check(name),
                       error = function(e) broken(conditionMessage(e)))
    cat(paste(clean(c(name, unlist(fields))), collapse = "\t"), "\n", sep = "",
        file = results, append = TRUE)
  }
  writeLines("done", progress)
}
