# The number of threads that w_stat() and w_test() use unless told otherwise:
# the option Bexil.threads when it is set, and otherwise every core of the
# machine, capped as R's well-behaved packages cap it: by the OpenMP limits
# OMP_THREAD_LIMIT and OMP_NUM_THREADS, by the cores a cluster scheduler
# granted (SLURM_CPUS_PER_TASK, NSLOTS, PBS_NUM_PPN), and at 2 under
# R CMD check's _R_CHECK_LIMIT_CORES_, as CRAN's policy asks.
default_threads <- function() {
  option <- getOption("Bexil.threads")
  if (!is.null(option)) return(option)
  cores <- machine_cores()
  limits <- vapply(c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS",
                     "SLURM_CPUS_PER_TASK", "NSLOTS", "PBS_NUM_PPN"),
                   function(name) {
                     value <- suppressWarnings(as.integer(Sys.getenv(name)))
                     if (is.na(value) || value < 1) NA_integer_ else value
                   }, integer(1))
  check_limit <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
  if (nzchar(check_limit) && check_limit != "false") limits <- c(limits, 2L)
  as.integer(max(1L, min(cores, limits, na.rm = TRUE)))
}

# parallel::detectCores() asks the system through a shell command on some
# platforms, which takes milliseconds: the count is taken once per session.
machine <- new.env(parent = emptyenv())

machine_cores <- function() {
  if (is.null(machine$cores)) machine$cores <- parallel::detectCores()
  machine$cores
}
