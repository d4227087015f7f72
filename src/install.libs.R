# Both of the package's shared libraries go to libs/, with the table of their
# objects' symbols that R CMD check reads when it is there.
libraries <- paste0(c("Bexil", "BexilEngine"), SHLIB_EXT)
destination <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(destination, recursive = TRUE, showWarnings = FALSE)
stopifnot(all(file.copy(libraries, destination, overwrite = TRUE)))
if (file.exists("symbols.rds")) {
  file.copy("symbols.rds", destination, overwrite = TRUE)
}
