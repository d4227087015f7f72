# Prints the library that `make install` puts Bexil in when no LIB is given:
# R's first library when it can be written to, the user's personal library
# otherwise (created when missing), as install.packages() does.
first <- .libPaths()[1]
if (file.access(first, 2) == 0) {
  cat(first)
} else {
  personal <- strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1]][1]
  personal <- path.expand(personal)
  if (!dir.exists(personal)) dir.create(personal, recursive = TRUE)
  cat(personal)
}
