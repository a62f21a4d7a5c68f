#!/usr/bin/env bash
# Times the ADLB run from R against the same run through the facade in C++,
# on the same generated files, in one job: the facade's built run from
# bench_facade_run, then `spec_run` (built: output and report) from Rscript,
# their ratio (goal: at most 1.1), and `run_output` of the run's output as a
# data frame (goal: under 0.3 s at 1M rows).
#
#   bench/r_spec_run.sh <build dir> [folder]
#
# The inputs (QUELT_BENCH_ROWS lab rows, default 1,000,000) are generated
# into the folder once (default /tmp/quelt-r-spec-run) and reused afterwards.
# The R package must be installed from the same build (R_LIBS may name its
# library, such as <build dir>/r-library).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: bench/r_spec_run.sh <build dir> [folder]}" && pwd)"
folder="${2:-/tmp/quelt-r-spec-run}"
rows="${QUELT_BENCH_ROWS:-1000000}"
if [ ! -f "$folder/lb.csv" ] || [ "$(cat "$folder/rows" 2>/dev/null)" != "$rows" ]; then
  "$build/bench/bench_adlb_inputs" "$folder" "$rows"
  echo "$rows" > "$folder/rows"
fi
cp "$root/bench/adlb/adlb.yaml" "$folder/adlb.yaml"

cpp_line="$(QUELT_ADLB_DIR="$folder" QUELT_BENCH_ROWS="$rows" "$build/bench/bench_facade_run" \
  --benchmark_filter=BuiltAndStreamed 2>/dev/null | grep '^ADLB .* rows: built')"
cpp_seconds="$(sed -E 's/.*built ([0-9.]+) s.*/\1/' <<<"$cpp_line")"

Rscript --vanilla - "$folder/adlb.yaml" "$cpp_seconds" "$rows" <<'RCODE'
args <- commandArgs(trailingOnly = TRUE)
library(quelt)
idle <- function(...) list(code = 0L, value = NULL)
specification <- charToRaw(enc2utf8(args[[1]]))
start <- proc.time()[["elapsed"]]
answer <- quelt:::spec_run(specification, NULL, charToRaw("4.2.0"), list(idle, idle, idle),
                           NULL, FALSE, NULL)
r_seconds <- proc.time()[["elapsed"]] - start
if (!is.null(answer$error)) stop(answer$error$message)
status <- quelt:::run_status(answer$value)$value
start <- proc.time()[["elapsed"]]
output <- quelt:::run_output(answer$value)$value
frame_seconds <- proc.time()[["elapsed"]] - start
cpp_seconds <- as.numeric(args[[2]])
cat(sprintf("ADLB %s rows: facade (C++) %.3f s, spec_run (R) %.3f s, ratio %.2f (goal <= 1.10); run %s\n",
            args[[3]], cpp_seconds, r_seconds, r_seconds / cpp_seconds, status))
cat(sprintf("run_output as a data frame: %d x %d in %.3f s (goal < 0.3 s)\n",
            nrow(output), ncol(output), frame_seconds))
RCODE
