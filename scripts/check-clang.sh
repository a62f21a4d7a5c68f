#!/usr/bin/env bash
# Checks that every C++ translation unit of a build directory also compiles
# under clang: runs `clang++-16 -fsyntax-only` on each entry of the
# directory's compile_commands.json with that entry's own flags, minus the
# output, dependency and sanitizer flags and any flag clang does not know.
# Prints each failing file with its diagnostics; exits non-zero if any fails.
#
#   scripts/check-clang.sh [BUILD_DIR]      (default: build/dev)
#
# Generated sources must exist, so build the directory first. CLANGXX and
# JOBS override the compiler (clang++-16) and the parallelism (nproc).
set -euo pipefail
build_dir=${1:-build/dev}
db="$build_dir/compile_commands.json"
[ -f "$db" ] || { echo "check-clang: no $db (configure the build first)" >&2; exit 2; }
clangxx=${CLANGXX:-clang++-16}
command -v "$clangxx" >/dev/null || { echo "check-clang: $clangxx not found" >&2; exit 2; }
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Four NUL-terminated fields per TU, in file order: the log a failure goes
# to, the source file, the working directory, the shell-quoted command line.
python3 - "$db" "$clangxx" "$logs" <<'EOF' >"$logs/jobs"
import json, re, shlex, subprocess, sys

db, clangxx, logs = sys.argv[1:4]
drop_with_value = {"-o", "-MF", "-MT", "-MQ"}
drop = {"-c", "-MD", "-MMD"}
drop_prefixes = ("-fsanitize", "-fno-sanitize")
# libstdc++ 12 declares std::expected only when __cpp_concepts >= 202002L;
# clang 16 supports what it needs but still reports 201907L.
extra = ["-fsyntax-only", "-Wno-unknown-warning-option", "-Wno-macro-redefined",
         "-D__cpp_concepts=202002L"]

entries = sorted((e for e in json.load(open(db))
                  if e["file"].endswith((".cc", ".cpp", ".cxx"))), key=lambda e: e["file"])
commands = []
for entry in entries:
    args = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in drop_with_value:
            skip = True
        elif arg in drop or arg.startswith(drop_prefixes) or arg.startswith("-o"):
            pass
        elif arg.startswith("-std=") and arg.endswith("++23"):
            out.append(arg[:-2] + "2b")  # clang 16's name for C++23
        else:
            out.append(arg)
    commands.append(out)

# g++-only options: ask clang once which of the -f and -m flags it rejects.
flags = sorted({a for c in commands for a in c if a.startswith(("-f", "-m"))})
probe = subprocess.run([clangxx, "-fsyntax-only", "-x", "c++", "/dev/null", *flags],
                       capture_output=True, text=True).stderr
unknown = set(re.findall(r"(?:unknown argument:? |optimization flag )'([^']+)'", probe))

for n, (entry, out) in enumerate(zip(entries, commands)):
    line = shlex.join([clangxx] + [a for a in out if a not in unknown] + extra)
    sys.stdout.write(f"{logs}/fail.{n:05d}\0{entry['file']}\0{entry['directory']}\0{line}\0")
EOF

xargs -0 -n 4 -P "${JOBS:-$(nproc)}" <"$logs/jobs" sh -c '
  out=$(cd "$2" && eval "$3" 2>&1) || printf "==== %s\n%s\n" "$1" "$out" >"$0"'

total=$(($(tr -cd '\0' <"$logs/jobs" | wc -c) / 4))
failed=$(find "$logs" -name 'fail.*' | wc -l)
if [ "$failed" -gt 0 ]; then cat "$logs"/fail.*; fi
echo "check-clang: $failed of $total translation units failed"
[ "$failed" -eq 0 ]
