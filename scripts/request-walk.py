#!/usr/bin/env python3
"""Walks the source files one specification run's request passes through.

Usage:
  scripts/request-walk.py record --build DIR [--tree DIR] [--rows N] [--out FILE]
  scripts/request-walk.py walk CALLGRIND_FILE [--tree DIR] [--list]
  scripts/request-walk.py --build DIR [--tree DIR] [--rows N] [--list]   (both)
  (walk options: --list, --folders, --components)

`record` runs the facade's run program (DIR/bench/bench_facade_run, its
first benchmark only: one built run of the ADLB specification over a study
of N lab rows, 1,000 unless given) under valgrind's callgrind, collecting
only inside `quelt::run_specification` (--toggle-collect) and keeping each
function apart by its 8 nearest callers (--separate-callers=8). Build DIR
as the unoptimised debug build with line tables (the dev build: -O0 -g1),
so that every call is a real call. `walk` reads such a callgrind file; the
tree (default: this repository) says which files are under src/ and how
they are ranked.

The walk is over files of src/ (headers and sources apart, named from src/):
- A function is in the file its code comes from (callgrind's `fl`). A
  function outside src/ (the standard library, third-party code) is
  transparent: a call from a file of src/ through such functions into a
  file of src/ is a call between those two files. (Beyond the 8 callers
  kept apart, such a chain may join the callers of a shared function; the
  counts then over-count; `walk` prints how many calls were resolved so.)
- A call edge is an ordered pair of different files A -> B such that some
  function of A called, directly or through functions outside src/, a
  function of B while the request ran. Calls within one file are no steps.
- The walk goes depth first from the file of `quelt::run_specification`,
  along each call edge once, in the order callgrind lists them: it steps
  into the callee's file and, once that file's own edges are walked (or at
  once when it was reached before), steps back into the caller's file.

Counted:
- steps: every move from one file to another, into a callee and back out
  (twice the number of call edges);
- files: the files the walk reaches, the first one included;
- climbs back up: the call edges into a file ranked above its caller's.
  With src/modules.txt: a file of a module listed later, or, within one
  module, a file of a room listed later on its `rooms` line than the
  caller's room (files outside the rooms are not ranked against rooms).
  With src/layer_order.txt (the older tree), or with --folders over
  src/modules.txt: a file of a folder listed later. A file of a folder the
  ranking does not list is not ranked;
- returns: the steps into a file already left (every step back out, and
  every call into a file reached before): steps - (files - 1).

--components walks components instead of files: a header x.h and x_internal.h
with its source x.cc count as one place x (as scripts/check-modules.py counts
them), so a call from x.cc into an inline function of x.h is no step.
--list prints the call edges in walk order, each climb marked "^".
"""
import argparse
import importlib.util
import os
import re
import subprocess
import sys
from collections import defaultdict

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
ENTRY = 'quelt::run_specification('
CALLERS_KEPT = 8
NAME_REF = re.compile(r'^\((\d+)\)(?: (.*))?$')


def record(build, rows, out):
    """Runs the facade's run program under callgrind; returns its exit status."""
    program = os.path.join(build, 'bench', 'bench_facade_run')
    env = dict(os.environ, QUELT_BENCH_ROWS=str(rows))
    command = ['valgrind', '--tool=callgrind', f'--callgrind-out-file={out}',
               f'--toggle-collect={ENTRY}*', f'--separate-callers={CALLERS_KEPT}',
               '--dump-line=no', '--dump-instr=no', program,
               '--benchmark_filter=BM_BuiltAndStreamedRun']
    print(' '.join(command), file=sys.stderr)
    return subprocess.run(command, env=env, stdout=subprocess.DEVNULL, check=False).returncode


class Calls:
    """The call graph of a callgrind file: functions keyed by (file, name)."""

    def __init__(self):
        self.order = []  # functions in the order first seen
        self.seen = set()
        self.arcs = []  # (caller, callee) in file order, repeats kept out
        self.arc_set = set()

    def node(self, key):
        if key not in self.seen:
            self.seen.add(key)
            self.order.append(key)
        return key

    def arc(self, caller, callee):
        if (caller, callee) not in self.arc_set:
            self.arc_set.add((caller, callee))
            self.arcs.append((caller, callee))


def read_callgrind(path):
    """The calls of a callgrind output file (compressed names or not)."""
    names = {'fl': {}, 'fn': {}}
    calls = Calls()

    def name(table, text):
        found = NAME_REF.match(text)
        if not found:
            return text
        if found.group(2) is not None:
            names[table][found.group(1)] = found.group(2)
            return found.group(2)
        return names[table][found.group(1)]

    function_file = position_file = None
    current = None
    callee_file = None
    with open(path, encoding='utf-8', errors='replace') as stream:
        for line in stream:
            line = line.rstrip('\n')
            key, sep, value = line.partition('=')
            if not sep:
                continue
            if key == 'fl':
                function_file = position_file = name('fl', value)
            elif key in ('fi', 'fe'):
                position_file = name('fl', value)
            elif key == 'fn':
                current = calls.node((function_file, name('fn', value)))
                position_file = function_file
            elif key in ('cfi', 'cfl'):
                callee_file = name('fl', value)
            elif key == 'cfn':
                callee = (callee_file or position_file, name('fn', value))
                callee_file = None
                calls.arc(current, calls.node(callee))
    return calls


def source_name(tree, path):
    """The file's name under the tree's src/, or None when it is not there."""
    if not path or path == '???':
        return None
    path = os.path.normpath(path)
    if path.startswith(os.path.join(tree, 'src') + '/'):
        relative = path[len(tree) + 5:]
    elif path.startswith('src/'):
        relative = path[4:]
    elif '/src/' in path:
        relative = path[path.find('/src/') + 5:]
    else:
        return None
    return relative if os.path.isfile(os.path.join(tree, 'src', relative)) else None


def load_check_modules():
    spec = importlib.util.spec_from_file_location(
        'check_modules', os.path.join(ROOT, 'scripts', 'check-modules.py'))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def folder_ranking(folders, name):
    index = {folder: position for position, folder in enumerate(folders)}

    def rank(file):
        position = index.get(os.path.dirname(file))
        return None if position is None else (position,)
    return rank, name


def ranking(tree, by_folders):
    """A function from a file under src/ to its rank (a tuple), or None when
    unranked; and the name of the ranking read. Two ranks compare only when
    their first entries differ, or when both carry a room of one rooms line."""
    modules_path = os.path.join(tree, 'src', 'modules.txt')
    if os.path.isfile(modules_path):
        modules = load_check_modules().read_modules(modules_path)
        if by_folders:
            return folder_ranking(list(modules.folder_module), 'src/modules.txt (folders)')
        index = {name: position for position, name in enumerate(modules.order)}

        def rank(file):
            folder = os.path.dirname(file)
            module = modules.folder_module.get(folder)
            if module is None:
                return None
            room = modules.room_rank.get(folder)
            return (index[module],) + (room if room else ())
        return rank, 'src/modules.txt (modules, then rooms)'
    folders = []
    with open(os.path.join(tree, 'src', 'layer_order.txt'), encoding='utf-8') as stream:
        for line in stream:
            line = line.split('#', 1)[0].strip()
            if line:
                folders.append(line)
    return folder_ranking(folders, 'src/layer_order.txt (folders)')


def climbs(rank, caller, callee):
    above, below = rank(callee), rank(caller)
    if above is None or below is None:
        return False
    if above[0] != below[0]:
        return above[0] > below[0]
    # The same module: rooms compare only on one rooms line.
    return len(above) == 3 and len(below) == 3 and above[1] == below[1] and above[2] > below[2]


def file_edges(tree, calls, components):
    """The call edges between files of src/ in first-seen order, the entry's
    file, and the number of calls resolved through shared functions."""
    files = {key: source_name(tree, key[0]) for key in calls.order}
    if components:
        component_of = load_check_modules().component_of
        files = {key: file and component_of(file) for key, file in files.items()}
    callers = defaultdict(list)
    for caller, callee in calls.arcs:
        callers[callee].append(caller)
    # The files of src/ a function outside src/ may have been called from.
    origins = {key: set() for key in calls.order if files[key] is None}
    changed = True
    while changed:
        changed = False
        for key, found in origins.items():
            for caller in callers[key]:
                more = {files[caller]} if files[caller] else origins[caller]
                if not more <= found:
                    found |= more
                    changed = True
    edges, seen, shared = [], set(), 0
    for caller, callee in calls.arcs:
        to = files[callee]
        if to is None:
            continue
        sources = [files[caller]] if files[caller] else sorted(origins[caller])
        if len(sources) > 1:
            shared += 1
        for source in sources:
            if source != to and (source, to) not in seen:
                seen.add((source, to))
                edges.append((source, to))
    entries = {files[key] for key in calls.order
               if files[key] and key[1].startswith(ENTRY)}
    if len(entries) != 1:
        sys.exit(f'request-walk: the entry {ENTRY}...) is in {len(entries)} files of src/')
    return edges, entries.pop(), shared


def walk(edges, root):
    """The call edges in depth-first walk order from `root`."""
    out = defaultdict(list)
    for source, to in edges:
        out[source].append(to)
    visited, order = {root}, []
    stack = [(root, iter(out[root]))]
    while stack:
        here, rest = stack[-1]
        to = next(rest, None)
        if to is None:
            stack.pop()
            continue
        order.append((here, to))
        if to not in visited:
            visited.add(to)
            stack.append((to, iter(out[to])))
    return order, visited


def report(tree, path, args):
    calls = read_callgrind(path)
    edges, root, shared = file_edges(tree, calls, args.components)
    rank, ranked_by = ranking(tree, args.folders)
    order, visited = walk(edges, root)
    up = [climbs(rank, source, to) for source, to in order]
    steps = 2 * len(order)
    if args.list:
        for (source, to), climb in zip(order, up):
            print(f'{"^" if climb else " "} {source} -> {to}')
    print(f'tree: {tree}')
    print(f'entry: {root}; ranked by {ranked_by}')
    print(f'steps: {steps}')
    print(f'{"components" if args.components else "files"}: {len(visited)}')
    print(f'climbs back up: {sum(up)}')
    print(f'returns: {steps - (len(visited) - 1)}')
    print(f'call edges: {len(order)}; calls through shared functions outside src/: {shared}')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('command', nargs='?', choices=['record', 'walk'])
    parser.add_argument('file', nargs='?', help='a callgrind output file (walk)')
    parser.add_argument('--build', help='the build directory (record)')
    parser.add_argument('--tree', default=ROOT, help='the source tree (default: this one)')
    parser.add_argument('--rows', type=int, default=1000, help='lab rows of the study')
    parser.add_argument('--out', help='the callgrind file to write')
    parser.add_argument('--list', action='store_true', help='print the call edges walked')
    parser.add_argument('--folders', action='store_true',
                        help='rank by the order of the folders in src/modules.txt')
    parser.add_argument('--components', action='store_true',
                        help='walk components (x.h, x_internal.h and x.cc as one)')
    args = parser.parse_args()
    tree = os.path.abspath(args.tree)
    if args.command == 'walk':
        if not args.file:
            parser.error('walk needs a callgrind file')
        report(tree, args.file, args)
        return 0
    if not args.build:
        parser.error('record needs --build')
    out = args.out or os.path.join(os.path.abspath(args.build), 'request-walk.callgrind')
    status = record(os.path.abspath(args.build), args.rows, out)
    if status != 0:
        print(f'request-walk: the program exited with {status}', file=sys.stderr)
        return 1
    if args.command is None:
        report(tree, out, args)
    return 0


if __name__ == '__main__':
    sys.exit(main())
