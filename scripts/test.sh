#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DQUELT_SANITIZE=ON -DQUELT_WERROR=ON >/dev/null
cmake --build build/test -j "$(nproc)"
ctest --test-dir build/test --output-on-failure -j "$(nproc)"
