#!/usr/bin/env bash
# The main job in one command, on a fresh Debian machine as on one already set
# up: first sets up what is missing (the Debian packages, the engine's release
# build and the R package installed from this checkout: scripts/build.sh,
# whose every step is skipped or quick when its work is done and current),
# then runs the ADLB example from R: the specification in examples/adlb over
# its LB and ADSL inputs, the declared output saved into examples/adlb/output,
# and the run's summary printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec Rscript examples/adlb/run.R
