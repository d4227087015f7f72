# Both of the package's shared libraries go to libs/, with the table of their
# objects' symbols that R CMD check reads when it is there.
libraries <- paste0(c("Bexil", "BexilEngine"), SHLIB_EXT)
destination <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(destination, recursive = TRUE, showWarnings = FALSE)
stopifnot(all(file.copy(libraries, destination, overwrite = TRUE)))
if (file.exists("symbols.rds")) {
  file.copy("symbols.rds", destination, overwrite = TRUE)
}
# R strips the shared objects it installs itself when _R_SHLIB_STRIP_ is
# true; a package that installs its own must do it too. Of the debugging
# information only: R CMD check reads the symbol tables (registration, calls
# to the C library), which --strip-unneeded would take too.
strip <- strsplit(Sys.getenv("R_STRIP_SHARED_LIB"), " ")[[1]]
if (tolower(Sys.getenv("_R_SHLIB_STRIP_", "false")) %in% c("true", "yes", "1") &&
    length(strip) > 0) {
  system(paste(strip[1], "--strip-debug",
               paste(shQuote(file.path(destination, libraries)), collapse = " ")))
}
