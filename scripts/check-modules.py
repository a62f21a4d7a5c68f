#!/usr/bin/env python3
"""Checks the modules of src/ and the #include lines between them.

Usage: scripts/check-modules.py [--src DIR]   (DIR defaults to the repository's src/)

DIR/modules.txt lists the modules, lowest first: a line `module NAME [uses A B
...]` opens a module, and the folder lines after it are its folders. Reported,
with a non-zero exit status:
- a module line that is malformed, a module named twice, a use of a module
  that is not listed above the user (which is also what keeps the modules free
  of cycles), a folder listed twice or listed before any module line;
- a folder of DIR holding sources or headers that no module lists, and a
  listed folder that does not exist;
- an include of a header of another module that the includer's module does
  not name among its uses. An include of a header that does not exist is left
  to the compiler (generated and test-only headers).
"""
import argparse
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
MODULE = re.compile(r'module\s+([a-z][a-z0-9_]*)(?:\s+uses((?:\s+[a-z][a-z0-9_]*)+))?$')


class Modules:
    def __init__(self):
        self.order = []  # module names, lowest first
        self.uses = {}  # module -> set of modules it may include
        self.folder_module = {}  # folder -> module
        self.problems = []


def read_modules(path):
    """The modules of the file at `path`, with the problems of the file itself."""
    modules = Modules()
    current = None
    with open(path, encoding='utf-8') as stream:
        for number, line in enumerate(stream, start=1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            where = f'modules.txt:{number}'
            if line.startswith('module'):
                found = MODULE.match(line)
                if not found:
                    modules.problems.append(f'{where}: malformed module line "{line}"')
                    current = None
                    continue
                name = found.group(1)
                if name in modules.uses:
                    modules.problems.append(f'{where}: module {name} is listed twice')
                uses = set((found.group(2) or '').split())
                for used in sorted(uses):
                    if used not in modules.uses:
                        modules.problems.append(
                            f'{where}: module {name} uses {used}, which is not a module listed above it')
                modules.order.append(name)
                modules.uses[name] = uses & set(modules.order[:-1])
                current = name
                continue
            if current is None:
                modules.problems.append(f'{where}: folder {line} is listed before any module')
                continue
            if line in modules.folder_module:
                modules.problems.append(
                    f'{where}: folder {line} is listed twice (already in module '
                    f'{modules.folder_module[line]})')
                continue
            modules.folder_module[line] = current
    return modules


def source_files(src):
    for dirpath, dirnames, files in os.walk(src):
        dirnames.sort()
        for name in sorted(files):
            if name.endswith(('.h', '.cc')):
                yield os.path.relpath(os.path.join(dirpath, name), src)


def folder_problems(src, modules):
    problems = []
    for folder in modules.folder_module:
        if not os.path.isdir(os.path.join(src, folder)):
            problems.append(f'modules.txt: folder {folder} of module {modules.folder_module[folder]} '
                            f'does not exist')
    unlisted = sorted({os.path.dirname(path) for path in source_files(src)} -
                      set(modules.folder_module))
    for folder in unlisted:
        problems.append(f'{folder or "."}: folder holds sources but no module lists it')
    return problems


def include_problems(src, modules):
    problems = []
    owner = modules.folder_module
    for path in source_files(src):
        module = owner.get(os.path.dirname(path))
        if module is None:
            continue  # reported as an unlisted folder
        with open(os.path.join(src, path), encoding='utf-8') as stream:
            text = stream.read()
        for target in INCLUDE.findall(text):
            if not os.path.exists(os.path.join(src, target)):
                continue
            target_module = owner.get(os.path.dirname(target))
            if target_module is None or target_module == module:
                continue
            if target_module not in modules.uses[module]:
                problems.append(f'{path}: includes {target} of module {target_module}, '
                                f'which module {module} does not use')
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--src', default=os.path.join(ROOT, 'src'),
                        help='the source root holding modules.txt')
    src = parser.parse_args().src
    modules = read_modules(os.path.join(src, 'modules.txt'))
    problems = modules.problems + folder_problems(src, modules) + include_problems(src, modules)
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} problem(s) break the module rules', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
