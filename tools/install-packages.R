# Installs the packages named on the command line that R can't load, into
# the library given first, from the package repository R is configured with
# (getOption("repos"), as install.packages() uses it).
#
# Rscript tools/install-packages.R LIB PACKAGE...
#
# Exits with status 2, saying what to set, when R has no repository
# configured (the option unset, or left at "@CRAN@", which asks for a
# mirror to be chosen); with status 1 when a package could not be installed.
arguments <- commandArgs(TRUE)
lib <- arguments[1]
wanted <- arguments[-1]
need <- wanted[!vapply(wanted, requireNamespace, logical(1), quietly = TRUE)]
if (length(need) == 0) quit(status = 0)

repos <- getOption("repos")
if (length(repos) == 0 || all(!nzchar(repos)) || any(repos == "@CRAN@")) {
  message(sprintf(paste0(
    "R has no package repository configured to install %s from: ",
    "getOption(\"repos\") is %s.\n",
    "Set the address of the repository you install R packages from (a CRAN ",
    "mirror, or your organization's copy of one), e.g. in ~/.Rprofile:\n",
    "  options(repos = c(CRAN = \"<the repository's address>\"))\n",
    "or for every user in R's Rprofile.site (%s), then run this again."),
    paste(need, collapse = ", "),
    if (length(repos) == 0) "unset" else paste(deparse(repos), collapse = ""),
    file.path(R.home("etc"), "Rprofile.site")))
  quit(status = 2)
}

utils::install.packages(need, lib = lib, repos = repos)
missing <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing) > 0) {
  message(sprintf("could not install %s from %s", paste(missing, collapse = ", "),
                  paste(repos, collapse = ", ")))
  quit(status = 1)
}
