#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the engine (release build) and
# installs the R package with that build's module into the user's R library.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELT_WERROR=ON >/dev/null
cmake --build build/release -j "$(nproc)"
library="$(Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))')"
mkdir -p "$library"
QUELT_BUILD_DIR="$PWD/build/release" R CMD INSTALL --no-docs --no-html -l "$library" r-package
