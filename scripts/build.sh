#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the engine's R module (release build)
# and installs the R package with that module into the user's R library. It
# builds only what the package needs: no test program or benchmark. Warnings
# stay warnings here (another compiler may warn differently); CI's own builds
# turn them into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# A unity build (up to 32 sources of a module compiled as one) takes a third
# of the time of compiling every source alone.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELT_TESTS=OFF -DQUELT_WERROR=OFF \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=32 >/dev/null
# An optimised batch of 32 sources can take 2.5 GiB while it compiles: run no
# more at once than the free memory holds.
free_kib="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)"
jobs="$(nproc)"
memory_jobs=$((free_kib / 2621440))
jobs=$((memory_jobs < jobs ? memory_jobs : jobs))
jobs=$((jobs < 1 ? 1 : jobs))
cmake --build build/release -j "$jobs" --target quelt_module
library="$(Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))')"
mkdir -p "$library"
QUELT_BUILD_DIR="$PWD/build/release" R CMD INSTALL --no-docs --no-html -l "$library" r-package
