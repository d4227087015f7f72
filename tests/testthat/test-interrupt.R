test_that("a long computation gives way to an interrupt and the session goes on", {
  skip_on_os("windows")  # SIGINT is delivered differently there
  child <- interrupt_child_r('
    library(Bexil)
    x <- matrix(rnorm(60000 * 10), 60000)  # minutes of work
    writeLines(as.character(Sys.getpid()), "PID_FILE")
    outcome <- tryCatch(.Call(Bexil:::TmW_Gauss_cpp, x),
                        interrupt = function(e) "interrupted")
    stopped <- Sys.time()
    after <- .Call(Bexil:::TmW_Lap_cpp, rbind(c(0, 0), c(1, 1)))$W
    writeLines(c(if (is.character(outcome)) outcome else "finished",
                 format(as.numeric(stopped), digits = 15), format(after)), "OUT_FILE")
  ', after = 1)  # well inside the computation
  expect_true(child$started)
  expect_true(child$finished)
  expect_identical(child$out[1], "interrupted")
  expect_lt(as.numeric(child$out[2]) - child$signalled, 2)
  expect_identical(child$out[3], "0.125")
})
