#!/usr/bin/env python3
"""Ranks the headers of src/ by what they cost the build.

Usage: scripts/header-cost.py BUILD_DIR [-j N] [--every K] [--top N] [--out FILE]
                              [--under DIR ...] [--units-out FILE]

BUILD_DIR is a per-file build (a dev build: one compile command per source in
its compile_commands.json, the generated sources already generated). Every
unit of that database is parsed by clang++-16 with `-fsyntax-only
-ftime-trace` and the standard headers in one precompiled header (the
standard library's cost is the same whichever of our headers includes it
first, and the CI build reads it from a precompiled header as well), writing
its dependencies (`-MD`) beside its trace.

For each header of src/:
- includers: the units that read it, directly or through other headers
  (from the dependency files, over every unit);
- cost per includer: the mean, over the traced units that read it, of the
  header's inclusive parse time in that unit (the durations of its outermost
  "Source" events, those not nested in another of the same header: its own text, the headers it is first to include, and the class
  templates instantiated while it is parsed; function templates instantiated
  at the end of the unit are not charged to any header), as CPU seconds: the
  trace's share of the unit's wall time, times the CPU time (user + system)
  the unit took, so that a loaded machine does not stretch the figures (no
  header is charged more than its unit's front end);
- total: includers x cost per includer, the figure the table is sorted by.

With --every K only about every K-th unit (chosen by a digest of its path, so
two trees sample the same units) is traced; the others
only have their dependencies listed (`-E -M`, a fraction of the cost), so the
includer counts stay exact and the costs are means over the sample.
"""
import argparse
import collections
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
SRC = os.path.join(ROOT, "src")


def load_check_clang():
    """The compile-command translation and the precompiled header of the
    clang check, so both read the sources with the same flags."""
    sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
    spec = importlib.util.spec_from_file_location("check_clang", os.path.join(HERE, "check-clang.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read_depfile(path, directory):
    try:
        with open(path, encoding="utf-8", errors="replace") as stream:
            text = stream.read().replace("\\\n", " ")
    except OSError:
        return set()
    _, _, rest = text.partition(": ")
    return {os.path.normpath(os.path.join(directory, word)) for word in rest.split()
            if word.endswith(".h")}


def charges(events, directory, cpu):
    """What each header of src/ cost one traced unit, in CPU seconds, and the
    unit's front end in CPU seconds.

    A header is charged the duration of its outermost "Source" events: those
    entered from a file outside it, not those nested inside another event of
    the same header (so that nothing is counted twice through nesting). The
    trace clocks wall time, which a loaded machine stretches: the charges are
    the header's share of the compiler's wall time times the CPU time the
    unit took, and no header is charged more than the whole front end."""
    spans = []
    compiler = frontend = 0
    for event in events:
        name = event.get("name")
        if name == "Source" and event.get("ph") == "X":
            path = os.path.normpath(os.path.join(directory, event["args"]["detail"]))
            spans.append((event["ts"], -event["dur"], path))
        elif name == "ExecuteCompiler":
            compiler = max(compiler, event["dur"])
        elif name == "Frontend":
            frontend = max(frontend, event["dur"])
    compiler = max(compiler, frontend)
    if not compiler:
        return {}, 0.0
    spans.sort()
    wall = collections.Counter()
    open_spans = []  # the enclosing events: (end, path)
    for start, negative, path in spans:
        end = start - negative
        while open_spans and open_spans[-1][0] <= start:
            open_spans.pop()
        if path.startswith(SRC + os.sep) and all(p != path for _, p in open_spans):
            wall[path] += min(end, start + frontend) - start
        open_spans.append((end, path))
    scale = cpu / compiler
    limit = frontend * scale
    return {path: min(dur * scale, limit) for path, dur in wall.items()}, limit


def run_unit(job):
    index, arguments, source, directory, folder, traced = job
    depfile = os.path.join(folder, f"{index}.d")
    trace = os.path.join(folder, f"{index}.json")
    if traced:
        command = arguments + ["-ftime-trace=" + trace, "-ftime-trace-granularity=0",
                               "-MD", "-MF", depfile, source]
    else:
        command = [word for word in arguments if word != "-fsyntax-only"]
        command += ["-E", "-M", "-MF", depfile, "-o", os.devnull, source]
    errors = os.path.join(folder, f"{index}.err")
    with open(errors, "w") as stream:
        child = subprocess.Popen(command, cwd=directory, stdout=subprocess.DEVNULL, stderr=stream)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    result = {"source": source, "ok": child.returncode == 0, "traced": traced,
              "cpu": usage.ru_utime + usage.ru_stime,
              "headers": {h for h in read_depfile(depfile, directory) if h.startswith(SRC + os.sep)}}
    if not result["ok"]:
        with open(errors) as stream:
            result["error"] = stream.read()[-600:]
    os.remove(errors)
    if traced and result["ok"]:
        with open(trace) as stream:
            events = json.load(stream)["traceEvents"]
        result["costs"], result["frontend"] = charges(events, directory, result["cpu"])
        os.remove(trace)
    if os.path.exists(depfile):
        os.remove(depfile)
    return result


def is_sampled(source, every):
    """Whether a unit is traced: by a digest of its path, so that the same
    units are sampled in two trees even where one has files the other lacks."""
    name = os.path.relpath(source, ROOT).encode()
    return zlib.crc32(name) % every == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("-j", "--jobs", type=int, default=6)
    parser.add_argument("--every", type=int, default=1, help="trace every K-th unit only")
    parser.add_argument("--top", type=int, default=20)
    parser.add_argument("--out", help="also write the table here")
    parser.add_argument("--under", nargs="+", metavar="DIR",
                        help="only the units under these folders of the repository (say src tests)")
    parser.add_argument("--units-out", metavar="FILE",
                        help="write each traced unit's front-end CPU seconds here (JSON)")
    parser.add_argument("--clang", default=shutil.which("clang++-16") or "clang++")
    options = parser.parse_args()

    check = load_check_clang()
    with open(os.path.join(options.build_dir, "compile_commands.json")) as stream:
        entries = json.load(stream)
    units = {}
    build = os.path.abspath(options.build_dir) + os.sep
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        # Generated sources (tables of literals) are left out, so that a build
        # that has not generated them yet counts the same units.
        if source.startswith(build):
            continue
        if options.under and not any(
                source.startswith(os.path.join(ROOT, folder) + os.sep) for folder in options.under):
            continue
        if source.endswith((".cc", ".cxx", ".cpp")) and os.path.exists(source):
            units[source] = entry
    ordered = sorted(units)
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="header-cost-") as folder:
        pch = check.build_pch(options.clang, units[ordered[0]], folder)
        jobs = [(index, check.clang_arguments(units[source], options.clang, pch), source,
                 units[source]["directory"], folder, is_sampled(source, options.every))
                for index, source in enumerate(ordered)]
        # Traced units first: they are the long ones.
        jobs.sort(key=lambda job: not job[5])
        with ThreadPoolExecutor(max_workers=options.jobs) as pool:
            results = list(pool.map(run_unit, jobs))
    wall = time.monotonic() - started
    if options.units_out:
        with open(options.units_out, "w") as stream:
            json.dump({os.path.relpath(r["source"], ROOT): r["frontend"]
                       for r in results if r["ok"] and r["traced"]}, stream, indent=0, sort_keys=True)

    failed = [r for r in results if not r["ok"]]
    for result in failed:
        print(f"header-cost: {result['source']} failed:\n{result['error']}", file=sys.stderr)
    includers = collections.Counter()
    for result in results:
        if result["ok"]:
            includers.update(result["headers"])
    traced = [r for r in results if r["ok"] and r["traced"]]
    charged = collections.defaultdict(list)
    for result in traced:
        for header in result["headers"]:
            charged[header].append(result["costs"].get(header, 0.0))
    rows = []
    for header, count in includers.items():
        samples = charged.get(header)
        if not samples:
            continue
        mean = sum(samples) / len(samples)
        rows.append((count * mean, header, count, mean, len(samples)))
    rows.sort(reverse=True)
    frontend = sum(r["frontend"] for r in traced)
    lines = [
        f"# scripts/header-cost.py {options.build_dir} --every {options.every}: "
        f"{len(results)} units ({len(failed)} failed), {len(traced)} traced, "
        f"clang++-16 -fsyntax-only -ftime-trace with a precompiled header of the standard headers; "
        f"{wall:.0f} s wall at -j{options.jobs}; CPU of the traced units {frontend:.0f} s",
        f"{'rank':>4}  {'total s':>8}  {'includers':>9}  {'s/includer':>10}  {'sampled':>7}  header",
    ]
    for rank, (total, header, count, mean, sampled) in enumerate(rows[:options.top], 1):
        lines.append(f"{rank:>4}  {total:>8.1f}  {count:>9}  {mean:>10.3f}  {sampled:>7}  "
                     f"{os.path.relpath(header, SRC)}")
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if options.out:
        with open(options.out, "w") as stream:
            stream.write(text)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
