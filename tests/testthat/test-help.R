test_that("the help pages render without leftover markup", {
  pages <- tools::Rd_db("Bexil")
  expect_true(all(c("w_stat.Rd", "w_test.Rd", "Bexil-package.Rd") %in%
                    names(pages)))
  for (name in names(pages)) {
    text <- paste(capture.output(tools::Rd2txt(pages[[name]])),
                  collapse = "\n")
    # Unconverted markdown shows as backticks and [pkg::fun()] brackets, a
    # formula without a text form as LaTeX.
    expect_no_match(text, "`", info = name)
    expect_no_match(text, "\\[[A-Za-z.:_]+\\(\\)\\]", info = name)
    expect_no_match(text, "\\\\(mathrm|left|frac|prod)|<=ft", info = name)
  }
})

test_that("the package's help page leads with w_stat() and w_test()", {
  text <- capture.output(tools::Rd2txt(tools::Rd_db("Bexil")[["Bexil-package.Rd"]]))
  description <- paste(text, collapse = " ")
  expect_lt(regexpr("w_stat", description), regexpr("TmW_Gauss_cpp", description))
})

test_that("the functions' help pages leave the compiled routines' names to the package's page", {
  pages <- tools::Rd_db("Bexil")
  for (name in c("w_stat.Rd", "w_test.Rd", "w_map.Rd")) {
    text <- paste(capture.output(tools::Rd2txt(pages[[name]])), collapse = "\n")
    expect_no_match(text, "TmW_|_cpp", info = name)
  }
})

test_that("citation() cites the paper W comes from, and the package's version", {
  entries <- utils::citation("Bexil")
  expect_identical(entries[[1]]$doi, "10.1111/rssb.12235")
  expect_match(format(entries[[2]], style = "text"),
               as.character(utils::packageVersion("Bexil")), fixed = TRUE)
})

test_that("the package built as released carries its four vignettes", {
  skip_if(!dir.exists(system.file("doc", package = "Bexil")),
          "installed from the source tree, without its vignettes")
  titles <- tools::getVignetteInfo("Bexil")[, "Title"]
  expect_setequal(titles, c("Getting started", "Choosing a test",
                            "Which variables depend on which", "Large data"))
})
