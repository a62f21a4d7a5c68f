#!/usr/bin/env python3
"""Writes the sources of src/ that a program's own sources need.

Usage: scripts/source-closure.py --src DIR --cmake FILE --name NAME SOURCE...

From the SOURCE files, follows every #include of a file of DIR, as the
compiler finds it with DIR on its include path: a quoted name beside the
including file first, then under DIR; a name in angle brackets under DIR
only. A header x/y.h brings its source x/y.cc where one exists, whose
includes are followed in turn, and so does every source beside it that has
no header of its own name and opens with an include of x/y.h: a part of
x/y.h's definitions kept apart (a large table, say, in x/y_table.cc). Every
include counts, also one inside
#if (its source is then compiled whether or not the condition holds, which
costs a compile and nothing else); an include through a macro is not
followed. A file that is itself included (a .cc or other text pulled into
another file) is never a source of its own, even where a header of its name
exists: compiled alone as well, its definitions would be defined twice.
Names found nowhere under DIR are standard, third-party or generated files:
generated sources are the build's to add.

FILE receives two CMake lists: NAME_sources (the sources reached, SOURCE
files excluded, sorted) and NAME_files (every file read, for the configure
step to depend on); FILE `-` is the standard output. A FILE that already
holds them is left untouched. A definition kept in a source that neither
shares its header's name nor opens with its header is not reached: the
program's link names it.
"""
import argparse
import os
import re
import sys

# `#include "name"` or `#include <name>` at the start of a line.
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.M)
HEADER_SUFFIXES = ('.h', '.hh', '.hpp')


def includes_of(text):
    """(name, quoted) of each #include in `text`, in order."""
    return [(quoted or angled, bool(quoted)) for quoted, angled in INCLUDE.findall(text)]


def resolve(src, includer, name, quoted):
    """The file of DIR an include names, or None."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(includer), name))
    candidates.append(os.path.join(src, name))
    for candidate in candidates:
        path = os.path.normpath(candidate)
        if os.path.isfile(path) and (path + os.sep).startswith(src + os.sep):
            return path
    return None


def first_include(path):
    """The first #include of a file, as (name, quoted), or None."""
    with open(path, encoding='utf-8', errors='replace') as stream:
        found = includes_of(stream.read())
    return found[0] if found else None


def kept_apart_sources(src, folder, cache):
    """{header: [sources]} of `folder`: each source that has no header of its
    own name, keyed by the header of the folder's tree its first include
    names."""
    if folder in cache:
        return cache[folder]
    parts = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        stem, suffix = os.path.splitext(path)
        if suffix != '.cc' or not os.path.isfile(path):
            continue
        if any(os.path.isfile(stem + header) for header in HEADER_SUFFIXES):
            continue
        opening = first_include(path)
        if opening is None:
            continue
        header = resolve(src, path, *opening)
        if header is not None:
            parts.setdefault(header, []).append(path)
    cache[folder] = parts
    return parts


def closure(src, starts):
    """(sources reached, files read) from the files `starts`."""
    src = os.path.normpath(src)
    starts = [os.path.normpath(path) for path in starts]
    read = set()
    sources = set()
    included = set()
    folders = {}
    pending = list(starts)
    while pending:
        path = pending.pop()
        if path in read:
            continue
        read.add(path)
        with open(path, encoding='utf-8', errors='replace') as stream:
            text = stream.read()
        for name, quoted in includes_of(text):
            target = resolve(src, path, name, quoted)
            if target is None:
                continue  # a standard, third-party or generated file
            included.add(target)
            pending.append(target)
            stem, suffix = os.path.splitext(target)
            if suffix in HEADER_SUFFIXES:
                source = stem + '.cc'
                if os.path.isfile(source):
                    sources.add(source)
                    pending.append(source)
                for part in kept_apart_sources(src, os.path.dirname(target), folders).get(target, []):
                    sources.add(part)
                    pending.append(part)
    return sorted(sources - included - set(starts)), sorted(read)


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
