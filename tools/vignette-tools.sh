# Sourced by the scripts that build the package: whether this machine can
# build its vignettes and check them as --as-cran does (knitr, rmarkdown,
# pandoc, and qpdf for the check of their size), in `vignettes_buildable`.
vignettes_buildable=false
if command -v pandoc >/dev/null 2>&1 && command -v qpdf >/dev/null 2>&1 &&
   "${RSCRIPT:-Rscript}" -e 'quit(status = !all(sapply(c("knitr", "rmarkdown"), requireNamespace, quietly = TRUE)))' >/dev/null 2>&1; then
  vignettes_buildable=true
fi
