#!/usr/bin/env python3
"""Writes the sources of src/ that a program's own sources need.

Usage: scripts/source-closure.py --src DIR --cmake FILE --name NAME SOURCE...

From the SOURCE files, follows every #include "x/y.h" that names a header of
DIR; a header x/y.h brings its source x/y.cc where one exists, whose includes
are followed in turn. FILE receives two CMake lists: NAME_sources (the sources
reached, SOURCE files excluded, sorted) and NAME_files (every file read, for
the configure step to depend on); FILE `-` is the standard output. A FILE that
already holds them is left untouched. A definition kept in a source named
otherwise than its header is not reached: the program's link names it.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def closure(src, starts):
    """(sources reached, files read) from the files `starts`."""
    read = set()
    sources = set()
    pending = list(starts)
    while pending:
        path = pending.pop()
        if path in read:
            continue
        read.add(path)
        with open(path, encoding='utf-8', errors='replace') as stream:
            names = INCLUDE.findall(stream.read())
        for name in names:
            header = os.path.join(src, name)
            if not os.path.isfile(header):
                continue  # a standard, generated or third-party header
            pending.append(header)
            source = os.path.splitext(header)[0] + '.cc'
            if os.path.isfile(source):
                sources.add(source)
                pending.append(source)
    return sorted(sources - set(starts)), sorted(read)


def cmake_list(items):
    return '\n'.join(f'  "{item}"' for item in items)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--src', required=True)
    parser.add_argument('--cmake', required=True)
    parser.add_argument('--name', required=True)
    parser.add_argument('starts', nargs='+')
    options = parser.parse_args()
    src = os.path.abspath(options.src)
    starts = [os.path.abspath(path) for path in options.starts]
    sources, read = closure(src, starts)
    text = (f'set({options.name}_sources\n{cmake_list(sources)})\n'
            f'set({options.name}_files\n{cmake_list(read)})\n')
    if options.cmake == '-':
        sys.stdout.write(text)
        return 0
    try:
        with open(options.cmake, encoding='utf-8') as stream:
            if stream.read() == text:
                return 0
    except OSError:
        pass
    with open(options.cmake, 'w', encoding='utf-8') as stream:
        stream.write(text)
    return 0


if __name__ == '__main__':
    raise SystemExit(main())
