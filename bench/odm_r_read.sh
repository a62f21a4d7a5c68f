#!/usr/bin/env bash
# Times `read_odm` from R on an ODM snapshot file, each figure in a fresh
# Rscript process: cold (the first read of the process, with the process's
# peak resident memory against the data frame's size) and warm (a second
# read after the first frame is dropped). With `md5` it prints the md5 of
# the data frame's serialisation instead, for before/after comparisons.
# With `peers` each repeat runs, one after the other, a plain expat pass over
# the file (a C program with start and end element handlers only, built with
# gcc -O2 against Debian's libexpat-dev), `xmllint --stream --noout`
# (libxml2-utils) and a cold read, and prints the read's speed against the
# expat pass's.
#
#   bench/odm_r_read.sh <file> [cold|warm|md5|peers] [repeats]
#
# The file comes from bench_odm_inputs (build/rel/bench/bench_odm_inputs
# <file>). The R package is the one on R_LIBS, e.g. <build dir>/r-library.
set -euo pipefail
file="$(realpath "${1:?usage: bench/odm_r_read.sh <file> [cold|warm|md5] [repeats]}")"
mode="${2:-cold}"
repeats="${3:-1}"
if [ "$mode" = peers ]; then
  peer_dir="$(mktemp -d)"
  trap 'rm -rf "$peer_dir"' EXIT
  cat >"$peer_dir/expat_pass.c" <<'CCODE'
#include <expat.h>
#include <stdio.h>
#include <time.h>
static long elements;
static void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attributes) {
  (void)data; (void)name; (void)attributes; ++elements;
}
static void XMLCALL on_end(void *data, const XML_Char *name) { (void)data; (void)name; }
int main(int argc, char **argv) {
  if (argc != 2) return 2;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  FILE *file = fopen(argv[1], "rb");
  if (file == NULL) return 1;
  XML_Parser parser = XML_ParserCreate(NULL);
  XML_SetElementHandler(parser, on_start, on_end);
  for (;;) {
    void *buffer = XML_GetBuffer(parser, 1 << 20);
    size_t count = fread(buffer, 1, 1 << 20, file);
    if (XML_ParseBuffer(parser, (int)count, count == 0) != XML_STATUS_OK) return 1;
    if (count == 0) break;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  printf("%.3f\n", (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9);
  return 0;
}
CCODE
  gcc -O2 -o "$peer_dir/expat_pass" "$peer_dir/expat_pass.c" -lexpat
  mb="$(awk -v bytes="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", bytes / 1e6 }')"
  for ((run = 1; run <= repeats; run++)); do
    expat_seconds="$("$peer_dir/expat_pass" "$file")"
    start_ns="$(date +%s%N)"
    xmllint --stream --noout "$file"
    xmllint_seconds="$(awk -v ns="$(( $(date +%s%N) - start_ns ))" 'BEGIN { printf "%.3f", ns / 1e9 }')"
    read_line="$(bash "$0" "$file" cold 1 | tr '\n' ' ')"
    read_seconds="$(sed -E 's/^cold: ([0-9.]+) s.*/\1/' <<<"$read_line")"
    awk -v mb="$mb" -v e="$expat_seconds" -v x="$xmllint_seconds" -v r="$read_seconds" -v line="$read_line" \
      'BEGIN { printf "expat %.2f s (%.1f MB/s), xmllint --stream %.2f s (%.1f MB/s), read_odm %s-> %.2fx expat\n", e, mb / e, x, mb / x, line, e / r }'
  done
  exit 0
fi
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
