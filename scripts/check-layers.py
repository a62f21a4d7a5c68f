#!/usr/bin/env python3
"""Checks the layer order of src/ and the direction of #include lines between its folders.

Usage: scripts/check-layers.py [--src DIR]   (DIR defaults to the repository's src/)

Every folder holding sources must be listed in DIR/layer_order.txt; a file may
include headers of its own folder and of folders listed before it. Anything
else (an include pointing up the order, an unlisted folder) is reported, and
the script exits non-zero; an include of a header that does not exist is left
to the compiler. Because the order is a list, no cycle between folders can
pass.

The order itself must keep every folder's subtree together: the entries of a
folder and of the folders nested in it form one block of consecutive entries,
so that no other subsystem sits between the parts of one. An order that
interleaves two subtrees is reported with the entry that breaks the block."""
import argparse
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_order(path):
    """The entries of the order file, each with its line number."""
    order = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, start=1):
            line = line.split('#', 1)[0].strip()
            if line:
                order.append((line, number))
    return order


def interleaving_problems(order):
    """One problem per folder whose subtree is not one block of the order."""
    problems = []
    subtrees = {}
    for index, (entry, _) in enumerate(order):
        parts = entry.split('/')
        for depth in range(1, len(parts) + 1):
            subtrees.setdefault('/'.join(parts[:depth]), []).append(index)
    for folder, indexes in subtrees.items():
        first, last = indexes[0], indexes[-1]
        if last - first + 1 == len(indexes):
            continue
        inside = set(indexes)
        intruder = next(i for i in range(first, last + 1) if i not in inside)
        before = max(i for i in indexes if i < intruder)
        after = min(i for i in indexes if i > intruder)
        problems.append(
            f'layer_order.txt:{order[intruder][1]}: {order[intruder][0]} sits inside the block '
            f'of {folder}, between {order[before][0]} and {order[after][0]}')
    return problems


def include_problems(src, rank):
    problems = []
    for dirpath, dirnames, files in os.walk(src):
        dirnames.sort()
        for name in sorted(files):
            if not name.endswith(('.h', '.cc')):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), src)
            folder = os.path.dirname(path)
            if folder not in rank:
                problems.append(f'{path}: folder {folder} is not in src/layer_order.txt')
                continue
            with open(os.path.join(src, path), encoding='utf-8') as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(src, target)):
                    continue  # generated or test-only headers are checked by the build
                target_folder = os.path.dirname(target)
                if target_folder not in rank:
                    problems.append(f'{path}: includes {target} from unlisted folder {target_folder}')
                elif rank[target_folder] > rank[folder]:
                    problems.append(f'{path}: includes {target}, but {target_folder} is above {folder}')
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--src', default=os.path.join(ROOT, 'src'),
                        help='the source root holding layer_order.txt')
    src = parser.parse_args().src
    order = read_order(os.path.join(src, 'layer_order.txt'))
    rank = {folder: i for i, (folder, _) in enumerate(order)}
    problems = interleaving_problems(order) + include_problems(src, rank)
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} problem(s) break the layer order', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
