#!/usr/bin/env bash
# Sets up a fresh Debian machine, checks the source tree, builds the tests the
# way CI does and runs them:
#   - the includes between the modules of src/ (src/modules.txt,
#     scripts/check-modules.py, run by the build itself);
#   - a unity build, each module's sources and each test program's compiled in
#     batches of up to 32 (each batch parses the shared headers and
#     instantiates the shared templates once), with precompiled headers, every
#     module's library shared (the test programs share one copy of the
#     engine), linked by lld, with AddressSanitizer and
#     UndefinedBehaviorSanitizer (without its null, alignment and vptr checks:
#     see CMakeLists.txt), warnings as errors, unoptimised with line tables
#     only (-g1: stack traces keep file and line, the executables stay small),
#     the test programs, benchmarks and fuzz replays linked position
#     dependent (their own objects compile faster without position
#     independent code);
#   - the test suite under CTest, which also runs every benchmark of bench/
#     once on a thousand rows, replays every fuzz target's corpus
#     (fuzz/corpus/<target>/, its regressions included), and installs the R
#     package with this build's module (built once, by the build above) to run
#     the R suites, with the sanitizer runtime preloaded into R;
#   - under clang 16, from the same build directory (its generated sources
#     included): every source file of src/ on its own, the batches of that
#     build, and one definition per name of src/ with nothing that collides
#     in a batch (scripts/check-clang.py), each header of src/ compiled once
#     as a clang module that the units import.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"
# The unity build is about 180 steps, and its longest chain of modules sets
# its wall time: past ten jobs at once it ends no sooner, and the extra jobs
# only share the cores' caches and memory, so each step costs more CPU time.
build_jobs=$((jobs < 10 ? jobs : 10))

light_debug="-g1"
# g++ collects its garbage whenever its heap has doubled since the last
# collection, from 128 MiB on: a large batch collects five times, a tenth of
# its compile time. Here it first collects at 1 GiB, or at half of each job's
# share of the free memory when that is less.
free_kib="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)"
collect_kib=$((free_kib / (2 * build_jobs)))
collect_kib=$((collect_kib > 1048576 ? 1048576 : collect_kib))
collect_kib=$((collect_kib < 131072 ? 131072 : collect_kib))
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELT_SANITIZE=ON -DQUELT_WERROR=ON \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=32 -DQUELT_PCH=ON -DQUELT_LLD=ON \
  -DQUELT_SHARED=ON -DQUELT_BENCH=ON "-DCMAKE_CXX_FLAGS=--param=ggc-min-heapsize=$collect_kib" \
  "-DCMAKE_CXX_FLAGS_DEBUG=$light_debug" "-DCMAKE_C_FLAGS_DEBUG=$light_debug" >/dev/null
cmake --build build/test -j "$build_jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

python3 scripts/check-clang.py build/test --file-local --modules -j "$jobs"
