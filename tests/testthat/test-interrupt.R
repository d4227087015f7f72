test_that("a long computation gives way to an interrupt and the session goes on", {
  skip_on_os("windows")  # SIGINT is delivered differently there
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pid_file <- file.path(dir, "pid")
  out_file <- file.path(dir, "out")
  child <- sprintf('
    library(Bexil)
    x <- matrix(rnorm(60000 * 10), 60000)  # minutes of work
    writeLines(as.character(Sys.getpid()), "%s")
    outcome <- tryCatch(.Call(Bexil:::TmW_Gauss_cpp, x),
                        interrupt = function(e) "interrupted")
    stopped <- Sys.time()
    after <- .Call(Bexil:::TmW_Lap_cpp, rbind(c(0, 0), c(1, 1)))$W
    writeLines(c(if (is.character(outcome)) outcome else "finished",
                 format(as.numeric(stopped), digits = 15), format(after)), "%s")
  ', pid_file, out_file)
  script <- file.path(dir, "child.R")
  writeLines(child, script)
  system2(file.path(R.home("bin"), "Rscript"), script, wait = FALSE,
          stdout = FALSE, stderr = FALSE)

  deadline <- Sys.time() + 60
  while (!file.exists(pid_file) && Sys.time() < deadline) Sys.sleep(0.05)
  expect_true(file.exists(pid_file))
  pid <- as.integer(readLines(pid_file))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  Sys.sleep(1)  # well inside the computation
  signalled <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  while (!file.exists(out_file) && Sys.time() < deadline) Sys.sleep(0.05)
  Sys.sleep(0.2)
  expect_true(file.exists(out_file))
  out <- if (file.exists(out_file)) readLines(out_file) else character(3)

  expect_identical(out[1], "interrupted")
  expect_lt(as.numeric(out[2]) - signalled, 2)
  expect_identical(out[3], "0.125")
})
