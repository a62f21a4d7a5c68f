#!/usr/bin/env python3
"""Counts the folders of src/ that the sources of an area reach outside it.

Usage: scripts/source-reach.py [--src DIR] [--at COMMIT] [--direct] [--files] AREA [AREA ...]

For each source (.cc) under AREA (a folder of src/, with the folders under
it), the compiler lists the headers the source reads, directly or through
other headers (`g++ -std=c++23 -MM` with DIR on the include path, the same
lookup as the build's); the source's reach is the number of distinct folders
of src/ those headers lie in, not counting AREA and the folders under it.
Standard and third-party headers are not counted (`-MM` leaves out system
headers, and a name found outside DIR is not a folder of src/).

With --direct, only the headers the source's own include lines name are
counted, and those named by the include lines of a door header (a header of
AREA whose name holds `_door_`, a header that only gathered the headers of
other folders for its includers) as if the source named them itself: how far
the source's own text reaches, where the first count is how far the compiler
goes.

For each AREA one line: its number of sources, the mean and the largest reach;
--files adds each source's reach and the folders it reaches, highest first.

With --at COMMIT the src/ of that commit (read from git, not the working
tree) is counted instead, so the figure of an earlier state of the tree can be
set beside today's: `--at 2b6e9268^` and `--at 2b6e9268`, say.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

# `#include "name"` at the start of a line.
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"\n]+)"', re.M)
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..'))


def headers_read(src, source):
    """The files of `src` that `source` reads (itself excluded), from -MM."""
    completed = subprocess.run(['g++', '-std=c++23', '-MM', '-I', src, source],
                               capture_output=True, text=True, check=False)
    if completed.returncode != 0:
        sys.exit(f'g++ -MM failed for {source}:\n{completed.stderr}')
    # The rule is "object: source header header ...", continued by backslashes.
    names = completed.stdout.replace('\\\n', ' ').split(':', 1)[1].split()
    read = set()
    for name in names[1:]:
        path = os.path.normpath(name if os.path.isabs(name) else os.path.join(os.getcwd(), name))
        if (path + os.sep).startswith(src + os.sep):
            read.add(os.path.relpath(path, src))
    return read


def headers_named(src, area, path):
    """The files of `src` the include lines of `path` name, through door headers
    of `area`."""
    with open(path, encoding='utf-8') as stream:
        names = INCLUDE.findall(stream.read())
    named = set()
    for name in names:
        if not os.path.isfile(os.path.join(src, name)):
            continue
        named.add(name)
        if (os.path.dirname(name) + '/').startswith(area + '/') and '_door_' in os.path.basename(name):
            named |= headers_named(src, area, os.path.join(src, name))
    return named


def reach_of(src, area, source, direct):
    """The folders of src/ outside `area` the headers `source` reads (or with
    `direct` names) lie in."""
    read = headers_named(src, area, source) if direct else headers_read(src, source)
    folders = {os.path.dirname(header) for header in read}
    return {folder for folder in folders if not (folder + '/').startswith(area + '/')}


def report(src, areas, direct, list_files):
    """The lines for `areas` in the tree `src`."""
    lines = []
    for area in areas:
        area = area.strip('/')
        top = os.path.join(src, area)
        sources = sorted(os.path.join(folder, name)
                         for folder, _, names in os.walk(top)
                         for name in names if name.endswith('.cc'))
        if not sources:
            lines.append(f'{area}: no sources')
            continue
        with ThreadPoolExecutor(max_workers=4) as pool:
            reaches = list(pool.map(lambda source: reach_of(src, area, source, direct), sources))
        counts = [len(reach) for reach in reaches]
        lines.append(f'{area}: {len(sources)} sources reach {sum(counts) / len(counts):.1f} folders '
                     f'outside it on average, at most {max(counts)}')
        if list_files:
            for source, reach in sorted(zip(sources, reaches), key=lambda pair: (-len(pair[1]), pair[0])):
                lines.append(f'  {len(reach):3d} {os.path.relpath(source, src)}: {" ".join(sorted(reach))}')
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--src', default=os.path.join(ROOT, 'src'), help='the src/ folder (default: this tree\'s)')
    parser.add_argument('--at', metavar='COMMIT', help='count the src/ of COMMIT instead')
    parser.add_argument('--direct', action='store_true',
                        help='count the headers the source\'s include lines name')
    parser.add_argument('--files', action='store_true', help='list every source\'s reach')
    parser.add_argument('areas', nargs='+', metavar='AREA')
    arguments = parser.parse_args()
    if not arguments.at:
        print('\n'.join(report(os.path.abspath(arguments.src), arguments.areas, arguments.direct,
                                arguments.files)))
        return
    scratch = tempfile.mkdtemp(prefix='source-reach-')
    try:
        archive = subprocess.run(['git', '-C', ROOT, 'archive', arguments.at, 'src'],
                                 capture_output=True, check=True).stdout
        subprocess.run(['tar', '-x', '-C', scratch], input=archive, check=True)
        print('\n'.join(report(os.path.join(scratch, 'src'), arguments.areas, arguments.direct,
                                arguments.files)))
    finally:
        shutil.rmtree(scratch)


if __name__ == '__main__':
    main()
