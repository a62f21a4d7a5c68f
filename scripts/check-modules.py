#!/usr/bin/env python3
"""Checks the modules of src/ and the #include lines between them.

Usage: scripts/check-modules.py [--src DIR] [--cmake FILE]
       (DIR defaults to the repository's src/)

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

With --cmake, only modules.txt itself is checked, and its modules are written to
FILE for the build to include: quelt_modules (the names, lowest first) and, for
each module m, quelt_module_uses_m (as written) and quelt_module_folders_m. This
is the one reader of modules.txt; the build reads the file through it.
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
        self.written_uses = {}  # module -> its uses in the order written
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
                written = (found.group(2) or '').split()
                modules.written_uses.setdefault(name, written)
                uses = set(written)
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


def cmake_text(modules):
    """The modules as CMake set() commands."""
    folders = {name: [] for name in modules.order}
    for folder, module in modules.folder_module.items():
        folders[module].append(folder)
    lines = ['# Written by scripts/check-modules.py from src/modules.txt at configure time.',
             f'set(quelt_modules {" ".join(modules.order)})']
    for name in modules.order:
        lines.append(f'set(quelt_module_uses_{name} {" ".join(modules.written_uses[name])})')
        lines.append(f'set(quelt_module_folders_{name} {" ".join(folders[name])})')
    return '\n'.join(lines) + '\n'


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as stream:
            if stream.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, 'w', encoding='utf-8') as stream:
        stream.write(text)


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
    parser.add_argument('--cmake', metavar='FILE',
                        help='write the modules to FILE as CMake variables instead of checking includes')
    arguments = parser.parse_args()
    src = arguments.src
    modules = read_modules(os.path.join(src, 'modules.txt'))
    if arguments.cmake:
        problems = modules.problems
        if not problems:
            write_if_changed(arguments.cmake, cmake_text(modules))
    else:
        problems = modules.problems + folder_problems(src, modules) + include_problems(src, modules)
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} problem(s) break the module rules', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
