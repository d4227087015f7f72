#!/usr/bin/env bash
# Installs the sanitized build of the package into the library given as the
# only argument. It is built from a source tarball in a scratch directory so
# that its object files never meet those of the plain build in src/.
set -euo pipefail

lib=${1:?usage: install-sanitized.sh LIBRARY}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mkdir -p "$lib"
lib=$(cd "$lib" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && R CMD build --no-build-vignettes --no-manual "$root" >build.log 2>&1) ||
  { cat "$scratch/build.log" >&2; exit 1; }

export R_MAKEVARS_USER="$here/Makevars.sanitizers"
"$here/sanitized.sh" R CMD INSTALL --preclean --no-multiarch -l "$lib" "$scratch"/Bexil_*.tar.gz
