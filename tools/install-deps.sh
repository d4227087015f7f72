#!/usr/bin/env bash
# Installs what building and testing Bexil needs on a machine that has only R:
# Rcpp and RcppArmadillo (Debian's packages when apt is at hand, CRAN
# otherwise) and testthat.
set -euo pipefail

have() { Rscript -e "quit(status = !all(sapply(commandArgs(TRUE), requireNamespace, quietly = TRUE)))" "$@" >/dev/null 2>&1; }

if ! have Rcpp RcppArmadillo testthat && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat >/dev/null 2>&1 || true
fi

# CRAN's packages go where Bexil goes: R's first library when it can be
# written to, the user's personal library otherwise.
lib="$(Rscript "$(dirname "$0")/library-dir.R")"

if ! have Rcpp RcppArmadillo testthat; then
  Rscript -e 'need <- c("Rcpp", "RcppArmadillo", "testthat");
              need <- need[!sapply(need, requireNamespace, quietly = TRUE)];
              install.packages(need, lib = commandArgs(TRUE)[1],
                               repos = "https://cloud.r-project.org")' "$lib"
fi

have Rcpp RcppArmadillo testthat || { echo "install-deps: could not install Rcpp, RcppArmadillo and testthat" >&2; exit 1; }

# Optional: dHSIC, the oracle of some tests and the benchmark's yardstick.
# Tests that need it are skipped without it, so a failed install stops
# nothing.
if ! have dHSIC; then
  echo "install-deps: installing dHSIC (optional: the tests' oracle and the benchmark's yardstick) into $lib"
  Rscript -e 'install.packages("dHSIC", lib = commandArgs(TRUE)[1],
                               repos = "https://cloud.r-project.org")' "$lib" >/dev/null 2>&1 ||
    echo "install-deps: dHSIC could not be installed; the tests that need it will be skipped"
fi
