# The install steps of the source tree, where the tests run from one (as
# tools/run-tests.R does); R CMD check's copy of the tests has none.
test_that("the install steps take R's configured repository and name none", {
  root <- test_path("..", "..")
  skip_if_not(file.exists(file.path(root, "Makefile")),
              "the tests run outside a source tree")
  files <- file.path(root, c("Makefile", "tools/install-deps.sh",
                             "tools/install-packages.R"))
  for (file in files) {
    expect_true(file.exists(file), info = file)
    expect_false(any(grepl("://", readLines(file))), info = file)
  }
  # --vanilla leaves R's own default, "@CRAN@": the installer says what to
  # set, and fails.
  out <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"),
    c("--vanilla", shQuote(files[3]), shQuote(tempdir()), "Bexil.no.such.package"),
    stdout = TRUE, stderr = TRUE))
  expect_identical(attr(out, "status"), 2L)
  expect_match(paste(out, collapse = "\n"),
               "no package repository configured.*@CRAN@.*options\\(repos = ")
})
