# The README's examples, run as a reader would run them: each R block's
# printed output must be the lines it shows after "#>". The README is at the
# top of the source tree, and R CMD check keeps the package's sources
# beside its copy of the tests, in 00_pkg_src.
readme_blocks <- function(path) {
  lines <- readLines(path, warn = FALSE)
  opens <- which(lines == "```r")
  lapply(opens, function(start) {
    end <- start + which(lines[-seq_len(start)] == "```")[1]
    lines[(start + 1):(end - 1)]
  })
}

printed_output <- function(code, env) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  unlist(lapply(parse(text = code), function(expression) {
    utils::capture.output({
      shown <- withVisible(eval(expression, env))
      if (shown$visible) print(shown$value)
    })
  }))
}

# print.htest indents its title with a tab, which the README shows as a
# space; blank lines are layout.
normalized <- function(lines) {
  lines <- trimws(gsub("\t", " ", lines), "right")
  lines[nzchar(lines)]
}

test_that("the README's examples print what it shows", {
  places <- c(test_path("..", "..", "README.md"),
              test_path("..", "..", "00_pkg_src", "Bexil", "README.md"))
  path <- places[file.exists(places)][1]
  skip_if(is.na(path), "the tests run without the package's sources")
  env <- new.env(parent = globalenv())
  blocks <- readme_blocks(path)
  expect_gt(length(blocks), 0)
  for (block in blocks) {
    shown <- startsWith(block, "#>")
    expected <- sub("^#> ?", "", block[shown])
    output <- printed_output(block[!shown], env)
    expect_identical(normalized(output), normalized(expected),
                     label = paste(block[!shown][1], "..."))
  }
})
