#!/usr/bin/env python3
"""Checks the modules of src/ and the #include lines between them.

Usage: scripts/check-modules.py [--src DIR] [--cmake FILE]
       scripts/check-modules.py [--src DIR] --count FOLDER [FOLDER ...] [--files]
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

A module may rank some of its folders as rooms: a line `rooms PARENT A B ...`,
after the folders it names, ranks the folders PARENT/A, PARENT/B, ... of the
module, lowest first; a room `.` is PARENT itself (the files directly in it,
not its subfolders). Within the rooms, also reported:
- a rooms line that is malformed or names a folder its module does not list;
- an include of a header of a room after the includer's own (an include that
  runs back up);
- components that include each other, directly or round a longer circle. A
  component is a header with its source (x.h and x.cc); a header x_internal.h
  belongs to the component x, whose implementation it serves.

With --cmake, only modules.txt itself is checked, and its modules are written to
FILE for the build to include: quelt_modules (the names, lowest first) and, for
each module m, quelt_module_uses_m (as written) and quelt_module_folders_m. This
is the one reader of modules.txt; the build reads the file through it.

With --count, nothing is checked: for each FOLDER (with the folders under
it), the folders its files include are counted. A file's count is the
number of folders holding a header it includes (its own folder among them
when it includes a header beside it); a folder's is the number of other
folders its files include. Printed: per FOLDER, its files, the folders they
include together, the largest and mean count of a file, and each folder
under it (a room) with its files and the folders outside it they include;
--files lists every file's count, highest first.
"""
import argparse
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
MODULE = re.compile(r'module\s+([a-z][a-z0-9_]*)(?:\s+uses((?:\s+[a-z][a-z0-9_]*)+))?$')
ROOMS = re.compile(r'rooms\s+(\S+)((?:\s+(?:\.|[a-z][a-z0-9_]*))+)$')


class Modules:
    def __init__(self):
        self.order = []  # module names, lowest first
        self.uses = {}  # module -> set of modules it may include
        self.written_uses = {}  # module -> its uses in the order written
        self.folder_module = {}  # folder -> module
        self.room_rank = {}  # room folder -> (its rooms line, its rank there)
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
            if line.startswith('rooms'):
                read_rooms(modules, current, line, number)
                continue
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


def read_rooms(modules, current, line, number):
    """Ranks the rooms of a rooms line (number `number`) of module `current`."""
    where = f'modules.txt:{number}'
    found = ROOMS.match(line)
    if not found or current is None:
        modules.problems.append(f'{where}: malformed rooms line "{line}"')
        return
    for rank, room in enumerate(found.group(2).split()):
        folder = found.group(1) if room == '.' else f'{found.group(1)}/{room}'
        if modules.folder_module.get(folder) != current:
            modules.problems.append(f'{where}: room {folder} is not a folder of module {current}')
        elif folder in modules.room_rank:
            modules.problems.append(f'{where}: room {folder} is ranked twice')
        else:
            modules.room_rank[folder] = (number, rank)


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


def component_of(path):
    stem = os.path.splitext(path)[0]
    return stem[:-len('_internal')] if stem.endswith('_internal') else stem


def circle_problems(edges):
    """The circles of the component graph `edges`, each reported once."""
    index, low, stack, on_stack, circles = {}, {}, [], set(), []
    for start in sorted(edges):
        if start in index:
            continue
        # Tarjan's strongly connected components, with an explicit stack.
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, targets = work[-1]
            target = next(targets, None)
            if target is not None:
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(edges.get(target, ())))))
                elif target in on_stack:
                    low[node] = min(low[node], index[target])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    circles.append(sorted(members))
    return [f'{circle[0]}: components include each other: {" <-> ".join(circle)}'
            for circle in sorted(circles)]


def include_problems(src, modules):
    problems = []
    owner = modules.folder_module
    rooms = modules.room_rank
    component_edges = {}
    for path in source_files(src):
        module = owner.get(os.path.dirname(path))
        if module is None:
            continue  # reported as an unlisted folder
        with open(os.path.join(src, path), encoding='utf-8') as stream:
            text = stream.read()
        room = rooms.get(os.path.dirname(path))
        for target in INCLUDE.findall(text):
            if not os.path.exists(os.path.join(src, target)):
                continue
            target_room = rooms.get(os.path.dirname(target))
            if room is not None and target_room is not None and target_room[0] == room[0]:
                if target_room[1] > room[1]:
                    problems.append(f'{path}: includes {target} of room {os.path.dirname(target)}, '
                                    f'which stands above room {os.path.dirname(path)}')
                if component_of(target) != component_of(path):
                    component_edges.setdefault(component_of(path), set()).add(component_of(target))
            target_module = owner.get(os.path.dirname(target))
            if target_module is None or target_module == module:
                continue
            if target_module not in modules.uses[module]:
                problems.append(f'{path}: includes {target} of module {target_module}, '
                                f'which module {module} does not use')
    return problems + circle_problems(component_edges)


def included_folders(src, path):
    """The folders holding the headers of DIR that the file at `path` includes."""
    with open(os.path.join(src, path), encoding='utf-8') as stream:
        text = stream.read()
    return {os.path.dirname(target) for target in INCLUDE.findall(text)
            if os.path.exists(os.path.join(src, target))}


def count_report(src, folders, list_files):
    """The lines of --count for `folders`."""
    files = list(source_files(src))
    lines = []
    for top in folders:
        top = top.strip('/')
        mine = [path for path in files if path == top or path.startswith(top + '/')]
        reached = {path: included_folders(src, path) for path in mine}
        together = set().union(*reached.values()) if reached else set()
        largest = max(mine, key=lambda path: len(reached[path]), default=None)
        mean = sum(len(found) for found in reached.values()) / len(mine) if mine else 0
        lines.append(f'{top}: {len(mine)} files include {len(together)} folders; per file at most '
                     f'{len(reached[largest]) if largest else 0}'
                     f'{f" ({largest})" if largest else ""}, mean {mean:.1f}')
        for room in sorted({os.path.dirname(path) for path in mine}):
            own = [path for path in mine if os.path.dirname(path) == room]
            outside = set().union(*(reached[path] for path in own)) - {room}
            most = max(len(reached[path]) for path in own)
            lines.append(f'  {room}: {len(own)} files include {len(outside)} folders outside it; '
                         f'per file at most {most}')
        if list_files:
            for path in sorted(mine, key=lambda path: (-len(reached[path]), path)):
                lines.append(f'    {len(reached[path]):3d} {path}')
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--src', default=os.path.join(ROOT, 'src'),
                        help='the source root holding modules.txt')
    parser.add_argument('--cmake', metavar='FILE',
                        help='write the modules to FILE as CMake variables instead of checking includes')
    parser.add_argument('--count', nargs='+', metavar='FOLDER',
                        help='count the folders the files of each FOLDER include, checking nothing')
    parser.add_argument('--files', action='store_true', help='with --count: list every file')
    arguments = parser.parse_args()
    src = arguments.src
    if arguments.count:
        print('\n'.join(count_report(src, arguments.count, arguments.files)))
        return 0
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
