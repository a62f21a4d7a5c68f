#!/usr/bin/env bash
# Times `read_odm` from R on an ODM snapshot file, each figure in a fresh
# Rscript process: cold (the first read of the process, with the process's
# peak resident memory against the data frame's size) and warm (a second
# read after the first frame is dropped). With `md5` it prints the md5 of
# the data frame's serialisation instead, for before/after comparisons.
#
#   bench/odm_r_read.sh <file> [cold|warm|md5] [repeats]
#
# The file comes from bench_odm_inputs (build/rel/bench/bench_odm_inputs
# <file>). The R package is the one on R_LIBS, e.g. <build dir>/r-library.
set -euo pipefail
file="$(realpath "${1:?usage: bench/odm_r_read.sh <file> [cold|warm|md5] [repeats]}")"
mode="${2:-cold}"
repeats="${3:-1}"
for ((run = 1; run <= repeats; run++)); do
  peak_file="$(mktemp)"
  /usr/bin/time -f '%M' -o "$peak_file" Rscript --vanilla - "$file" "$mode" <<'RCODE'
args <- commandArgs(trailingOnly = TRUE)
library(quelt)
path <- charToRaw(enc2utf8(args[[1]]))
read <- function() {
  start <- proc.time()[["elapsed"]]
  answer <- quelt:::read_odm(path, NULL, 1, 2^40, 256)
  seconds <- proc.time()[["elapsed"]] - start
  if (!is.null(answer$error)) stop(answer$error$message)
  list(frame = answer$value, seconds = seconds)
}
first <- read()
if (args[[2]] == "md5") {
  out <- pipe("md5sum", "wb")
  serialize(first$frame, out)
  close(out)
  quit(save = "no")
}
taken <- first
if (args[[2]] == "warm") {
  first <- NULL
  invisible(gc())
  taken <- read()
}
mb <- file.size(args[[1]]) / 1e6
cat(sprintf("%s: %.2f s, %.1f MB/s, %d rows, data frame %.0f MB\n", args[[2]], taken$seconds,
            mb / taken$seconds, nrow(taken$frame), as.numeric(object.size(taken$frame)) / 1e6))
RCODE
  if [ "$mode" != md5 ]; then echo "peak RSS $(( $(cat "$peak_file") / 1000 )) MB"; fi
  rm -f "$peak_file"
done
