#!/usr/bin/env bash
# Installs what building and testing Bexil needs on a machine that has only R:
# Rcpp and RcppArmadillo (Debian's packages when apt is at hand, otherwise
# from the package repository R is configured with) and testthat; then, if
# it can, dHSIC and mirai, which some tests need.
set -euo pipefail

here="$(dirname "$0")"
have() { Rscript -e "quit(status = !all(sapply(commandArgs(TRUE), requireNamespace, quietly = TRUE)))" "$@" >/dev/null 2>&1; }

if ! have Rcpp RcppArmadillo testthat && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat >/dev/null 2>&1 || true
fi

# The repository's packages go where Bexil goes: R's first library when it
# can be written to, the user's personal library otherwise.
lib="$(Rscript "$here/library-dir.R")"

# From the repository in getOption("repos"); where none is configured,
# install-packages.R says what to set, and this stops.
if ! have Rcpp RcppArmadillo testthat; then
  Rscript "$here/install-packages.R" "$lib" Rcpp RcppArmadillo testthat || {
    echo "install-deps: could not install Rcpp, RcppArmadillo and testthat" >&2; exit 1; }
fi

# Optional: dHSIC, the oracle of some tests and the benchmark's yardstick,
# and mirai, whose clusters some tests run on. Tests that need them are
# skipped without them, so a failed install stops nothing; a repository
# that is not configured does, since the user can set one.
for pkg in dHSIC mirai; do
  have "$pkg" && continue
  echo "install-deps: installing $pkg (optional, for some tests) into $lib"
  log="$(mktemp)"
  status=0
  Rscript "$here/install-packages.R" "$lib" "$pkg" >/dev/null 2>"$log" || status=$?
  if [ "$status" = 2 ]; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
  [ "$status" = 0 ] || echo "install-deps: $pkg could not be installed; the tests that need it will be skipped"
done

# The vignettes: knitr and rmarkdown build them, rmarkdown needs pandoc, and
# R CMD check --as-cran checks their size with qpdf.
# Debian's packages where apt is at hand; otherwise knitr and rmarkdown from
# the repository, and pandoc and qpdf are the user's to install. Without them the
# package installs and checks without its vignettes, and says so.
if ! { have knitr rmarkdown && command -v pandoc >/dev/null 2>&1 && command -v qpdf >/dev/null 2>&1; } &&
   command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    r-cran-knitr r-cran-rmarkdown pandoc qpdf >/dev/null 2>&1 || true
fi
if ! have knitr rmarkdown; then
  echo "install-deps: installing knitr and rmarkdown (for the vignettes) into $lib"
  Rscript "$here/install-packages.R" "$lib" knitr rmarkdown >/dev/null 2>&1 ||
    echo "install-deps: knitr and rmarkdown could not be installed; the vignettes will not be built"
fi
command -v pandoc >/dev/null 2>&1 ||
  echo "install-deps: pandoc is missing (install it from your system's packages); the vignettes will not be built"
