#!/usr/bin/env bash
# Sets up a fresh Debian machine, checks the source tree, builds the tests the
# way CI does and runs them:
#   - the include direction between source folders (scripts/check-layers.py,
#     run by the build itself);
#   - a unity build with precompiled headers, linked by lld, with
#     AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors;
#   - the test suite under CTest;
#   - every translation unit under clang 16, and one definition per name of
#     src/ (scripts/check-clang.py, on a configured unity build directory).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELT_SANITIZE=ON \
  -DQUELT_WERROR=ON -DCMAKE_UNITY_BUILD=ON -DQUELT_PCH=ON -DQUELT_LLD=ON >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build/clang --target quelt_generated_sources >/dev/null
python3 scripts/check-clang.py build/clang --file-local --pch -j "$jobs"
