#!/usr/bin/env python3
"""Checks the direction of #include lines between the folders of src/.

Every folder holding sources must be listed in src/layer_order.txt; a file may
include headers of its own folder and of folders listed before it. Anything
else (an include pointing up the order, an unlisted folder) is reported, and
the script exits non-zero; an include of a header that does not exist is left
to the compiler. Because the order is a
list, no cycle between folders can pass."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
SRC = os.path.join(ROOT, 'src')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main() -> int:
    order = []
    with open(os.path.join(SRC, 'layer_order.txt'), encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                order.append(line)
    rank = {folder: i for i, folder in enumerate(order)}
    problems = []
    for dirpath, _, files in os.walk(SRC):
        for name in sorted(files):
            if not name.endswith(('.h', '.cc')):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), SRC)
            folder = os.path.dirname(path)
            if folder not in rank:
                problems.append(f'{path}: folder {folder} is not in src/layer_order.txt')
                continue
            with open(os.path.join(SRC, path), encoding='utf-8') as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(SRC, target)):
                    continue  # generated or test-only headers are checked by the build
                target_folder = os.path.dirname(target)
                if target_folder not in rank:
                    problems.append(f'{path}: includes {target} from unlisted folder {target_folder}')
                elif rank[target_folder] > rank[folder]:
                    problems.append(f'{path}: includes {target}, but {target_folder} is above {folder}')
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} include(s) break the layer order', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
