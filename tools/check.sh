#!/usr/bin/env bash
# R CMD check --as-cran of a freshly built tarball. Tarball and Bexil.Rcheck
# live in a temporary directory, so nothing lands in the work tree. Fails
# unless the check ends in "Status: OK": R CMD check itself exits 0 on notes
# and warnings. Its run of the test suite is the suite's run: the last line
# is its count, "N passed, N failed", which CI reads.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
R="${R:-R}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Switches for what this machine lacks, not for anything in the package:
# - the incoming-feasibility check asks CRAN's servers about the package, and
#   there is no internet here;
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
# - the check for files dated in the future first asks a time server whether
#   the system clock is right (files are still compared with that clock);
export _R_CHECK_SYSTEM_CLOCK_=false
# - validating the HTML help pages needs HTML Tidy;
command -v tidy >/dev/null 2>&1 || export _R_CHECK_RD_VALIDATE_RD2HTML_=false
# - dHSIC, a suggested package, may not have been installable; the tests
#   that need it skip without it;
export _R_CHECK_FORCE_SUGGESTS_=false
# - the PDF manual needs LaTeX.
# And as CRAN's binary packages are, the check's install is stripped of the
# compiled code's debugging information (nine tenths of its size, from the
# templates of Rcpp and Armadillo), which would put it above the size
# that --as-cran notes.
export _R_SHLIB_STRIP_=true
manual=()
command -v pdflatex >/dev/null 2>&1 || manual=(--no-manual)

# - the vignettes need knitr, rmarkdown, pandoc and qpdf (tools/install-deps.sh
#   installs them where it can).
. "$repo/tools/vignette-tools.sh"
build=()
if [ "$vignettes_buildable" != true ]; then
  echo "check: knitr, rmarkdown, pandoc or qpdf missing; checking without the vignettes"
  build=(--no-build-vignettes)
  manual+=(--ignore-vignettes)
fi

cd "$work"
"$R" CMD build ${build[@]+"${build[@]}"} "$repo"
"$R" CMD check --as-cran ${manual[@]+"${manual[@]}"} Bexil_*.tar.gz || true

status="$(tail -n 1 Bexil.Rcheck/00check.log)"
if [ "$status" != "Status: OK" ]; then
  for failed in Bexil.Rcheck/tests/*.Rout.fail; do
    [ -e "$failed" ] && tail -n 40 "$failed"
  done
  echo "check: R CMD check ended in \"$status\", not \"Status: OK\"" >&2
  exit 1
fi

# testthat's last summary line in the check's log of the suite:
# "[ FAIL 0 | WARN 0 | SKIP 1 | PASS 2300 ]".
summary="$(grep -E '^\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' \
  Bexil.Rcheck/tests/testthat.Rout | tail -n 1)"
if [ -z "$summary" ]; then
  echo "check: no summary of the test suite in Bexil.Rcheck/tests/testthat.Rout" >&2
  exit 1
fi
failed="$(sed -E 's/.*FAIL ([0-9]+).*/\1/' <<<"$summary")"
passed="$(sed -E 's/.*PASS ([0-9]+).*/\1/' <<<"$summary")"
echo "$passed passed, $failed failed"
