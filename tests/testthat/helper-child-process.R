# Checks that would disturb the test session (a limit on its memory,
# gigabytes of data, counting the process's own memory) run in a fresh R
# process that loads this same installation of Bexil. The child reports
# results as "name=value" lines, returned as a named character vector.
run_in_child_r <- function(code) {
  library_dir <- dirname(find.package("Bexil"))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf("library(Bexil, lib.loc = %s)", deparse(library_dir)),
    "report <- function(...) { values <- list(...); cat(sprintf(\"%s=%s\\n\", names(values), unlist(values)), sep = \"\") }",
    "status_kb <- function(field) { line <- grep(paste0(\"^\", field, \":\"), readLines(\"/proc/self/status\"), value = TRUE); as.numeric(gsub(\"[^0-9]\", \"\", line)) }",
    code), script)
  output <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                     c("--vanilla", shQuote(script)),
                                     stdout = TRUE, stderr = TRUE))
  status <- attr(output, "status")
  if (!is.null(status) && status != 0) {
    stop("the child R process failed with status ", status, ":\n",
         paste(output, collapse = "\n"))
  }
  lines <- grep("^[a-z_]+=", output, value = TRUE)
  stats::setNames(sub("^[a-z_]+=", "", lines), sub("=.*$", "", lines))
}

# Memory measured in a process is only the package's own under a plain build:
# the sanitizers keep freed memory in quarantine.
skip_unless_memory_can_be_measured <- function() {
  skip_if(nzchar(Sys.getenv("BEXIL_SANITIZED")), "memory is not measurable under the sanitizers")
  skip_if_not(file.exists("/proc/self/status"), "no /proc/self/status")
}

meminfo_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/meminfo"), value = TRUE)
  if (length(line) == 0) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# Whether an allocation of this many bytes is bound to fail here: more than
# the machine's memory and swap together, which the kernel refuses at once
# unless it was told to overcommit without any limit.
allocation_must_fail <- function(bytes) {
  total <- meminfo_bytes("MemTotal") + meminfo_bytes("SwapTotal")
  overcommit <- suppressWarnings(readLines("/proc/sys/vm/overcommit_memory", n = 1))
  isTRUE(total < bytes) && overcommit %in% c("0", "2")
}

# Starts a child R on `code`, in which PID_FILE and OUT_FILE stand for the
# files where it writes its process id once its work is about to start, and
# its results once done; interrupts it (SIGINT) `after` seconds later and
# returns list(started, finished, out = its result lines, signalled = the
# time of the signal). The child is killed on the way out, whatever happened.
interrupt_child_r <- function(code, after) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pid_file <- file.path(dir, "pid")
  out_file <- file.path(dir, "out")
  script <- file.path(dir, "child.R")
  code <- gsub("PID_FILE", pid_file, code, fixed = TRUE)
  writeLines(gsub("OUT_FILE", out_file, code, fixed = TRUE), script)
  system2(file.path(R.home("bin"), "Rscript"), script, wait = FALSE,
          stdout = FALSE, stderr = FALSE)

  deadline <- Sys.time() + 60
  while (!file.exists(pid_file) && Sys.time() < deadline) Sys.sleep(0.05)
  if (!file.exists(pid_file)) return(list(started = FALSE, finished = FALSE))
  pid <- as.integer(readLines(pid_file))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  Sys.sleep(after)
  signalled <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  while (!file.exists(out_file) && Sys.time() < deadline) Sys.sleep(0.05)
  Sys.sleep(0.2)
  finished <- file.exists(out_file)
  list(started = TRUE, finished = finished,
       out = if (finished) readLines(out_file) else character(0),
       signalled = signalled)
}
