#!/usr/bin/env bash
# Installs Bexil into the library given, as users of a released tarball get
# it: built by R CMD build, vignettes included, where this machine can build
# them; from the source tree without vignettes otherwise.
#
#   bash tools/install-package.sh LIB
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
lib="$1"
R="${R:-R}"
. "$repo/tools/vignette-tools.sh"

if [ "$vignettes_buildable" = true ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && "$R" CMD build --no-manual "$repo" >/dev/null)
  "$R" CMD INSTALL -l "$lib" "$work"/Bexil_*.tar.gz
else
  echo "install: knitr, rmarkdown, pandoc or qpdf missing; installing without the vignettes"
  "$R" CMD INSTALL -l "$lib" "$repo"
fi
