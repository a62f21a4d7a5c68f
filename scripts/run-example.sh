#!/usr/bin/env bash
# Runs the ADLB example from R: the specification in examples/adlb over its
# LB and ADSL inputs, the declared output saved into examples/adlb/output,
# and the run's summary printed. Needs the package installed (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
exec Rscript examples/adlb/run.R
