# Progress of long runs, on the standard error stream. Only runs expected to
# last longer than the option Bexil.progress.delay (2 seconds unless set)
# show anything, so that a test inside a loop stays silent; those show the
# share done and an estimate of the time left. Base R only: a progress
# package would be one more dependency to install for one line of text.

progress_delay <- function() {
  delay <- getOption("Bexil.progress.delay", 2)
  if (!is.numeric(delay) || length(delay) != 1 || is.na(delay) || delay < 0) 2
  else delay
}

# Before the one pass over the pairs of rows: its expected duration, when
# that is long. The pass then reports the share done as its tiles end.
announce_pass <- function(prepared, threads, progress) {
  if (!progress) return(invisible())
  n <- nrow(prepared$scaled)
  seconds <- pair_seconds(n * (n - 1) / 2, ncol(prepared$scaled)) / threads
  if (seconds > progress_delay()) {
    message(sprintf("W over %s rows: about %s", format(n, big.mark = ","),
                    format_seconds(seconds)))
  }
  invisible()
}

# What the engine's routines take to report their progress as they compute
# (src/engine/progress_report.h): NULL for none, or the delay and, for a run
# over several calls, the tasks done and the seconds spent before this call
# and the tasks of the whole run.
progress_argument <- function(progress, done = 0, total = 0, spent = 0) {
  if (!progress) return(NULL)
  as.numeric(c(progress_delay(), done, total, spent))
}

progress_start <- function(total, what, progress) {
  state <- new.env(parent = emptyenv())
  state$on <- progress
  state$total <- total
  state$what <- what
  state$started <- proc.time()[["elapsed"]]
  state$shown <- FALSE
  state$delay <- progress_delay()
  state
}

progress_update <- function(state, done) {
  if (!state$on) return(invisible())
  elapsed <- proc.time()[["elapsed"]] - state$started
  left <- elapsed / done * (state$total - done)
  if (!state$shown && elapsed + left < state$delay) return(invisible())
  state$shown <- TRUE
  line <- if (done < state$total) {
    sprintf("%s: %d of %d (%.0f%%), about %s left", state$what, done,
            state$total, 100 * done / state$total, format_seconds(left))
  } else {
    sprintf("%s: %d of %d (100%%) in %s", state$what, done, state$total,
            format_seconds(elapsed))
  }
  cat("\r", formatC(line, width = -70), if (done >= state$total) "\n",
      sep = "", file = stderr())
  invisible()
}

format_seconds <- function(seconds) {
  if (seconds < 90) return(sprintf("%.0f s", max(1, seconds)))
  if (seconds < 5400) return(sprintf("%.0f min", seconds / 60))
  sprintf("%.1f h", seconds / 3600)
}
