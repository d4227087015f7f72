# The number of threads that w_stat() and w_test() use unless told otherwise
# and the option Bexil.threads is unset: every core of the machine, capped as
# R's well-behaved packages cap it: by the OpenMP limits OMP_THREAD_LIMIT
# and OMP_NUM_THREADS, by the cores a cluster scheduler granted
# (SLURM_CPUS_PER_TASK, NSLOTS, PBS_NUM_PPN), and at 2 under R CMD check's
# _R_CHECK_LIMIT_CORES_, as CRAN's policy asks.
default_threads <- function() {
  cores <- machine_cores()
  # Read as doubles from digits only, so that no value warns or overflows.
  limits <- Sys.getenv(c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS",
                         "SLURM_CPUS_PER_TASK", "NSLOTS", "PBS_NUM_PPN"))
  limits <- as.numeric(limits[grepl("^[0-9]+$", limits)])
  limits <- limits[limits >= 1]
  check_limit <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
  if (nzchar(check_limit) && check_limit != "false") limits <- c(limits, 2L)
  as.integer(max(1, min(cores, limits, na.rm = TRUE)))
}

# The threads to run on: those asked for, else the option Bexil.threads,
# else the default; never more than the machine has cores, since more only
# take turns (and a thread each for a million would exhaust the system's
# limit on threads). The compiled code starts no more threads than it has
# tasks. Results do not depend on the number.
session_threads <- function(threads, call) {
  if (is.null(threads)) {
    threads <- getOption("Bexil.threads")
    if (!is.null(threads) && !is_count(threads)) {
      abort(sprintf(paste(
        "the option Bexil.threads is %s; it must be a whole number of at",
        "least 1, e.g. options(Bexil.threads = 2), or NULL for every core."),
        shown_value(threads)), call)
    }
    if (is.null(threads)) threads <- default_threads()
  }
  threads <- check_count(threads, "threads", call)
  if (threads == 1L) return(threads)
  cores <- machine_cores()
  if (is.na(cores)) cores <- 1L
  as.integer(min(threads, cores))
}

is_count <- function(value) {
  is.numeric(value) && length(value) == 1 && !is.na(value) && value >= 1 &&
    value == round(value) && value <= .Machine$integer.max
}

# parallel::detectCores() asks the system through a shell command on some
# platforms, which takes milliseconds: the count is taken once per session.
machine <- new.env(parent = emptyenv())

machine_cores <- function() {
  if (is.null(machine$cores)) machine$cores <- parallel::detectCores()
  machine$cores
}
