#!/usr/bin/env python3
"""Checks every translation unit under clang and every name of src/ for one definition.

Usage: scripts/check-clang.py BUILD_DIR [--file-local] [--headers] [--pch] [-j N]

BUILD_DIR is a configured build directory (its compile_commands.json names the
translation units; the generated sources must exist: a built directory has
them, a fresh one needs the quelt_generated_sources target built first). Each
translation unit is compiled with clang++-16 -fsyntax-only: any error fails
the check, so the code stays portable beyond g++. Every source of src/ is
compiled alone, and batches of the sources of one library are dumped as a
JSON AST, from which the definitions they hold are gathered with their file
and line; headers of src/ that no unit includes are parsed on their own.

In a unity build directory (CI's) the batches are the build's own: each batch
is compiled and dumped, and every source of src/ in it but the first (which
the batch compiles with nothing before it) is also compiled alone; the
batches of tests/, bench/ and fuzz/ are compiled as they are. In a per-file
build directory the sources of src/ are put in batches of up to 32 per
library for the dumps, and every other unit is compiled alone.

Reported, exit status 1:
- a type (struct, class, union, enum) or a type alias (using, typedef) with one
  qualified name defined in two places; forward declarations do not count;
- a function with external linkage (not inline, constexpr or static, not in an
  anonymous namespace) defined with a body in two .cc files under one mangled
  name, that is one qualified name and the same parameter types;
- a `switch` on a variant's `.index()` in a file of src/: its cases are
  positions that silently change meaning when an alternative is added or
  moved, so alternatives are handled by std::visit or named accessors.

With --file-local, also what breaks a unity build (several .cc files of one
library compiled as one translation unit):
- one name given to file-local entities (anonymous namespace or `static`
  functions, variables, constants, types, aliases) of two .cc files of one
  library (one namespace alias of one namespace may repeat);
- a file-local entity with the name of a declaration of a header of src/
  (a call that a later file of the batch makes may then find both);
- a `using namespace` or using-declaration at namespace scope of a .cc file;
- a macro that a .cc file defines and does not #undef.

With --headers, every header of src/ is also compiled alone, so that a header
that builds only after the includes of the files that use it fails the check
(a per-file build directory already compiles every source file alone).

With --pch, the standard headers (and GoogleTest's, when found) are compiled
once into a clang precompiled header that every unit reuses.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src") + os.sep

FUNCTION_KINDS = {
    "FunctionDecl",
    "CXXMethodDecl",
    "CXXConstructorDecl",
    "CXXDestructorDecl",
    "CXXConversionDecl",
}
RECORD_KINDS = {"CXXRecordDecl", "RecordDecl"}
ALIAS_KINDS = {"TypedefDecl", "TypeAliasDecl"}
BODY_KINDS = {"CompoundStmt", "CXXTryStmt"}
# A template declaration holds its pattern, then its instantiations.
TEMPLATE_PATTERNS = {
    "ClassTemplateDecl": RECORD_KINDS,
    "TypeAliasTemplateDecl": {"TypeAliasDecl"},
    "FunctionTemplateDecl": FUNCTION_KINDS,
    "VarTemplateDecl": {"VarDecl"},
}
# Declarations whose names a header makes visible to every file after it.
VISIBLE_KINDS = FUNCTION_KINDS | RECORD_KINDS | {
    "EnumDecl",
    "TypedefDecl",
    "TypeAliasDecl",
    "VarDecl",
    "NamespaceAliasDecl",
    "ClassTemplateDecl",
    "FunctionTemplateDecl",
    "TypeAliasTemplateDecl",
    "VarTemplateDecl",
}


def in_src(path):
    return path is not None and path.startswith(SRC)


class Dump:
    """Walks one JSON AST dump in document order.

    The dump names a location's file only where it differs from the location
    written before it, so every location of the dump, wanted or not, is read
    in order to know the file of the next one."""

    def __init__(self):
        self.file = None
        self.types = []  # (kind, qualified name, file, offset, end offset)
        self.functions = []  # (key, display name, file, offset)
        self.file_local = []  # (kind, qualified name, file, offset)
        self.usings = []  # (what, file, offset)
        self.visible = {}  # qualified name -> (file, offset), declared in a header
        self.files = set()

    def location(self, loc):
        """Reads one location; returns (file, offset) of its expansion."""
        if not isinstance(loc, dict):
            return (self.file, None)
        if "spellingLoc" in loc:
            self.location(loc["spellingLoc"])
            return self.location(loc.get("expansionLoc"))
        if "file" in loc:
            self.file = loc["file"]
            self.files.add(self.file)
        return (self.file, loc.get("offset"))

    def skim(self, value):
        """Reads the locations of a value that holds no wanted definition."""
        if isinstance(value, dict):
            if "offset" in value or "spellingLoc" in value:
                self.location(value)
                return
            for key, item in value.items():
                if key != "includedFrom":
                    self.skim(item)
        elif isinstance(value, list):
            for item in value:
                self.skim(item)

    def node(self, node, scope):
        """Reads one declaration. `scope` is None inside what holds no
        definition of interest (bodies, initialisers, instantiations), else
        (path of names, file-local flag, inside a record flag)."""
        kind = node.get("kind")
        where = (self.file, None)
        end = (self.file, None)
        inner = None
        for key, value in node.items():
            if key == "loc":
                where = self.location(value)
            elif key == "range":
                if isinstance(value, dict):
                    self.location(value.get("begin"))
                    end = self.location(value.get("end"))
            elif key == "inner":
                inner = value  # read last, below: it is written last
            else:
                self.skim(value)
        if scope is None or node.get("isImplicit"):
            self.children(inner, None)
            return
        path, local, in_record = scope
        name = node.get("name")
        if name and not in_record and kind in VISIBLE_KINDS and (where[0] or "").endswith(".h"):
            self.visible.setdefault("::".join(path + [name]), where)
        if kind == "NamespaceDecl":
            if name is None:
                self.children(inner, (path, True, False))
            else:
                self.children(inner, (path + [name], local, False))
        elif kind == "LinkageSpecDecl":
            self.children(inner, scope)
        elif kind in RECORD_KINDS or kind == "EnumDecl":
            if name is None:
                self.children(inner, None)
                return
            qualified = "::".join(path + [name])
            if local:
                if not in_record:
                    self.file_local.append(("type", qualified, where[0], where[1]))
            elif kind == "EnumDecl":
                self.types.append(("enum", qualified, where[0], where[1], end[1]))
            elif node.get("completeDefinition"):
                self.types.append((node.get("tagUsed", "struct"), qualified, where[0], where[1], None))
            self.children(inner, (path + [name], local, True))
        elif kind in ALIAS_KINDS:
            qualified = "::".join(path + [name])
            if not local:
                self.types.append(("alias", qualified, where[0], where[1], None))
            elif not in_record:
                self.file_local.append(("alias", qualified, where[0], where[1]))
            self.children(inner, None)
        elif kind in TEMPLATE_PATTERNS:
            # The first declaration of the pattern kind is the template itself;
            # the ones after it are instantiations.
            pattern = TEMPLATE_PATTERNS[kind]
            seen = False
            for child in inner or []:
                wanted = not seen and child.get("kind") in pattern
                seen = seen or wanted
                self.node(child, scope if wanted else None)
        elif kind in FUNCTION_KINDS:
            self.function(node, kind, name, where, path, local, in_record, inner)
        elif kind == "VarDecl":
            # Namespace-scope constants have internal linkage, unless declared
            # extern or after an extern declaration.
            constant = node.get("constexpr") or node.get("type", {}).get(
                "qualType", "").startswith("const ")
            external = node.get("storageClass") == "extern" or "previousDecl" in node
            file_local = local or node.get("storageClass") == "static"
            file_local = file_local or (constant and not external and not node.get("inline"))
            if file_local and not in_record and name is not None:
                self.file_local.append(("variable", "::".join(path + [name]), where[0], where[1]))
            self.children(inner, None)
        elif kind in ("UsingDirectiveDecl", "UsingDecl") and not in_record:
            self.usings.append((kind, where[0], where[1]))
            self.children(inner, None)
        elif kind == "NamespaceAliasDecl" and not in_record:
            target = (node.get("aliasedNamespace") or {}).get("name", "?")
            self.file_local.append((f"namespace alias of {target}", "::".join(path + [name]),
                                    where[0], where[1]))
            self.children(inner, None)
        else:
            self.children(inner, None)

    def function(self, node, kind, name, where, path, local, in_record, inner):
        has_body = node.get("explicitlyDefaulted") is not None or node.get("explicitlyDeleted")
        has_body = has_body or any(child.get("kind") in BODY_KINDS for child in inner or [])
        self.children(inner, None)
        if not has_body or in_record or name is None:
            return
        static = node.get("storageClass") == "static"
        if (local or static) and kind == "FunctionDecl":
            self.file_local.append(("function", "::".join(path + [name]), where[0], where[1]))
            return
        if local or node.get("inline") or node.get("constexpr") or node.get("consteval"):
            return
        if not (where[0] or "").endswith(".cc"):
            return
        key = node.get("mangledName")
        signature = node.get("type", {}).get("qualType", "")
        if not key:
            key = "::".join(path + [name]) + " " + signature
        self.functions.append((key, "::".join(path + [name]) + " " + signature, where[0], where[1]))

    def children(self, inner, scope):
        for child in inner or []:
            self.node(child, scope)


def clang_arguments(entry, clang, pch=None, dump=True):
    """The compile command of `entry` turned into a clang syntax check, with a
    JSON AST dump of the engine's declarations where `dump` is set."""
    if "arguments" in entry:
        words = list(entry["arguments"])
    else:
        words = shlex.split(entry["command"])
    kept = []
    i = 1
    while i < len(words):
        word = words[i]
        if word in ("-o", "-c", "-MF", "-MT", "-MQ", "-include"):
            # A g++ precompiled header (`-include cmake_pch.hxx`) means nothing to clang.
            i += 2
            continue
        if word in ("-I", "-isystem", "-iquote", "-D", "-U"):
            kept += [word, words[i + 1]]
            i += 2
            continue
        if word.startswith(("-I", "-D", "-U", "-isystem", "-iquote")):
            kept.append(word)
        elif word.startswith("-std="):
            # clang 16 names C++23 c++2b.
            kept.append(word.replace("c++23", "c++2b").replace("gnu++23", "gnu++2b"))
        i += 1
    arguments = [clang, *kept, *COMMON_FLAGS]
    if pch:
        arguments += ["-include-pch", pch]
    if dump:
        arguments += ["-Xclang", "-ast-dump=json", "-Xclang", "-ast-dump-filter=quelt"]
    return arguments


# Flags every unit and the precompiled header share. libstdc++ 12 offers
# std::expected only where __cpp_concepts is at least 202002L, which clang 16
# does not announce.
COMMON_FLAGS = ["-D__cpp_concepts=202002L", "-fPIC", "-ffp-contract=off", "-fno-fast-math",
                "-Wno-unknown-warning-option", "-w", "-fsyntax-only"]
PCH_HEADERS = ["algorithm", "array", "cstdint", "expected", "functional", "map", "memory",
               "optional", "span", "string", "string_view", "utility", "variant", "vector"]


def build_pch(clang, entry, folder):
    """Compiles the standard headers, and GoogleTest's where present, into one
    clang precompiled header; returns its path, or None if clang refuses."""
    header = os.path.join(folder, "common.h")
    lines = [f"#include <{name}>" for name in PCH_HEADERS]
    for name in ("gtest/gtest.h", "gmock/gmock.h"):
        if os.path.exists(os.path.join("/usr/include", name)):
            lines.append(f"#include <{name}>")
    with open(header, "w") as stream:
        stream.write("\n".join(lines) + "\n")
    standard = [word for word in clang_arguments(entry, clang, dump=False)
                if word.startswith("-std=")]
    output = header + ".pch"
    # The templates the headers use are instantiated once, in the precompiled
    # header, instead of again in every unit: a third less time per unit.
    run = subprocess.run([clang, *standard, *COMMON_FLAGS[:-1], "-fpch-instantiate-templates",
                          "-x", "c++-header", header, "-o", output],
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(f"check-clang: no precompiled header:\n{run.stderr[-2000:]}", file=sys.stderr)
        return None
    return output


def parse_unit(job):
    """Compiles one translation unit; returns what its definitions are."""
    arguments, source, directory = job
    run = subprocess.run(
        arguments + ["-x", "c++", source],
        cwd=directory,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    if run.returncode != 0:
        return {"source": source, "error": run.stderr.strip()[-4000:]}
    dump = Dump()
    decoder = json.JSONDecoder()
    text = run.stdout
    at = 0
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at >= len(text):
            break
        root, at = decoder.raw_decode(text, at)
        dump.file = None
        dump.node(root, ([], False, False))
    return {
        "source": source,
        "types": dump.types,
        "functions": dump.functions,
        "file_local": dump.file_local,
        "usings": dump.usings,
        "visible": dump.visible,
        "files": sorted(dump.files),
    }


class Sources:
    """Source texts, read once, to turn offsets into lines."""

    def __init__(self):
        self.texts = {}

    def text(self, path):
        if path not in self.texts:
            with open(path, "rb") as stream:
                self.texts[path] = stream.read()
        return self.texts[path]

    def line(self, path, offset):
        if offset is None:
            return 0
        return self.text(path).count(b"\n", 0, offset) + 1

    def place(self, path, offset):
        return f"{os.path.relpath(path, ROOT)}:{self.line(path, offset)}"


def library_of(entry):
    """The CMake target of a compile command (from its object path: a
    precompiled header's path names another target)."""
    text = entry.get("output")
    if not text:
        command = entry.get("command") or " ".join(entry.get("arguments", []))
        found = re.search(r"-o\s+(\S+)", command)
        text = found.group(1) if found else command
    found = re.search(r"CMakeFiles/([^/ ]+)\.dir/", text)
    return found.group(1) if found else "?"


def members_of(source):
    """The sources a translation unit stands for: the files a unity batch
    includes, or the unit itself."""
    if "/Unity/unity_" not in source:
        return [source]
    with open(source, encoding="utf-8") as stream:
        found = re.findall(r'^#include\s+"([^"]+)"', stream.read(), re.MULTILINE)
    return [os.path.normpath(os.path.join(os.path.dirname(source), path)) for path in found]


def macro_leaks(path):
    """Macros that a .cc file defines and does not #undef after."""
    with open(path, encoding="utf-8", errors="replace") as stream:
        lines = stream.read().splitlines()
    defined = {}
    for number, line in enumerate(lines, 1):
        found = re.match(r"\s*#\s*(define|undef)\s+([A-Za-z_]\w*)", line)
        if not found:
            continue
        if found.group(1) == "define":
            defined[found.group(2)] = number
        else:
            defined.pop(found.group(2), None)
    return sorted((number, name) for name, number in defined.items())


def global_using_directives(path):
    """`using namespace` lines at the start of a line (namespace scope by the
    house style, which does not indent namespaces)."""
    hits = []
    with open(path, encoding="utf-8", errors="replace") as stream:
        for number, line in enumerate(stream, 1):
            if re.match(r"using\s+namespace\b", line):
                hits.append(number)
    return hits


INDEX_SWITCH = re.compile(r"\bswitch\s*\(([^{};]*?(?:\.|->)\s*index\s*\(\s*\))\s*\)\s*\{")


def index_switches():
    """(path, line) of every `switch` on `.index()` in the files of src/."""
    hits = []
    for folder, _, names in os.walk(SRC):
        for name in sorted(names):
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as stream:
                text = stream.read()
            for found in INDEX_SWITCH.finditer(text):
                hits.append((path, text.count("\n", 0, found.start()) + 1))
    return sorted(hits)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir", help="a configured build directory")
    parser.add_argument("--file-local", action="store_true",
                        help="also report what collides in a unity build")
    parser.add_argument("--headers", action="store_true",
                        help="also compile every header of src/ on its own")
    parser.add_argument("--pch", action="store_true",
                        help="reuse one precompiled header of the standard headers")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--clang", default=None, help="the clang++ to run (clang++-16)")
    options = parser.parse_args()

    clang = options.clang or shutil.which("clang++-16") or shutil.which("clang++")
    if not clang:
        print("check-clang: clang++-16 not found", file=sys.stderr)
        return 2
    database = os.path.join(options.build_dir, "compile_commands.json")
    try:
        with open(database) as stream:
            entries = json.load(stream)
    except OSError as error:
        print(f"check-clang: {error}", file=sys.stderr)
        return 2

    units, others, libraries = {}, {}, {}
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        # A build directory configured before a source was removed still lists it.
        if not source.endswith((".cc", ".cxx")) or not os.path.exists(source):
            continue
        members = [path for path in members_of(source) if path.endswith(".cc")]
        if members and all(in_src(path) for path in members):
            units[source] = entry
            for path in members:
                libraries[path] = library_of(entry)
        else:
            others[source] = entry
    if not units:
        print(f"check-clang: no source of src/ in {database}", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as folder:
        pch = build_pch(clang, next(iter(units.values())), folder) if options.pch else None
        results = collect(units, others, clang, pch, options.jobs, options.headers, folder)
    return report(results, libraries, options.file_local)


def collect(units, others, clang, pch, jobs, every_header=False, folder=None):
    """Compiles every unit, then every header of src/ that none of them reads
    (with `every_header`, every header of src/, those the units read without
    their declarations gathered again).

    The sources of a per-file build directory are each compiled alone, and
    their declarations are gathered from batches of a library's sources
    compiled together, as a unity build would (one AST dump per source costs
    several times more). The first source of a batch is compiled alone there,
    nothing before it, so it is not compiled alone again."""
    template = {}  # flags for a header, per top folder of src/ (core, adapters ...)
    for source, entry in units.items():
        top = os.path.relpath(members_of(source)[0], SRC).split(os.sep)[0]
        template.setdefault(top, entry)
    if any("/Unity/unity_" in source for source in units):
        work = [(clang_arguments(entry, clang, pch), source, entry["directory"])
                for source, entry in sorted(units.items())]
        work += [(clang_arguments(entry, clang, pch, dump=False), member, entry["directory"])
                 for source, entry in sorted(units.items())
                 for member in members_of(source)[1:]]
    elif folder is None:
        work = [(clang_arguments(entry, clang, pch), source, entry["directory"])
                for source, entry in sorted(units.items())]
    else:
        batches, leaders = batch_jobs(units, clang, pch, folder)
        work = [(clang_arguments(entry, clang, pch, dump=False), source, entry["directory"])
                for source, entry in sorted(units.items()) if source not in leaders]
        work += batches
    work += [(clang_arguments(entry, clang, pch, dump=False), source, entry["directory"])
             for source, entry in sorted(others.items())]
    # Batches first: the longest jobs started early keep every worker busy to the end.
    work.sort(key=lambda job: "/Unity/unity_" not in job[1])
    results = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        results += pool.map(parse_unit, work)
        seen = set()
        for result in results:
            seen.update(result.get("files", []))
        headers = []
        for folder, _, names in os.walk(SRC):
            for name in names:
                path = os.path.join(folder, name)
                if name.endswith(".h") and (every_header or path not in seen):
                    top = os.path.relpath(path, SRC).split(os.sep)[0]
                    entry = template.get(top) or next(iter(units.values()))
                    arguments = clang_arguments(entry, clang, pch, dump=path not in seen)
                    headers.append((arguments, path, entry["directory"]))
        results += pool.map(parse_unit, sorted(headers, key=lambda job: job[1]))
    return results


# As in the CI's unity build. A larger batch dumps the declarations of the
# headers its members share fewer times: a library's sources cost about half
# as much in batches of 32 as in batches of 8.
BATCH_SIZE = 32


def batch_jobs(units, clang, pch, folder):
    """Dump jobs over batches of up to BATCH_SIZE sources of one library, each
    batch a file of `folder` that includes its members; returns them and the
    set of the sources that lead a batch."""
    by_library = {}
    for source, entry in sorted(units.items()):
        by_library.setdefault(library_of(entry), []).append((source, entry))
    jobs, leaders = [], set()
    for library, members in sorted(by_library.items()):
        for start in range(0, len(members), BATCH_SIZE):
            chunk = members[start:start + BATCH_SIZE]
            batch = os.path.join(folder, f"batch_{library}_{start // BATCH_SIZE}.cc")
            with open(batch, "w", encoding="utf-8") as stream:
                stream.writelines(f'#include "{source}"\n' for source, _ in chunk)
            entry = chunk[0][1]
            leaders.add(chunk[0][0])
            jobs.append((clang_arguments(entry, clang, pch), batch, entry["directory"]))
    return jobs, leaders


def report(results, libraries, file_local):
    """Prints every clash; returns the exit status."""
    failed = [result for result in results if "error" in result]
    for result in failed:
        print(f"check-clang: clang refuses {result['source']}:\n{result['error']}",
              file=sys.stderr)

    sources = Sources()
    clashes = []

    # Types and aliases: one qualified name, two places.
    definitions = {}
    for result in results:
        for kind, name, path, offset, end in result.get("types", []):
            if not in_src(path):
                continue
            if kind == "enum":
                # An opaque declaration `enum class E : int;` ends before a brace.
                if end is None or sources.text(path)[end:end + 1] != b"}":
                    continue
            definitions.setdefault(name, {})[(path, offset)] = kind
    for name, places in sorted(definitions.items()):
        if len(places) > 1:
            kinds = sorted(set(places.values()))
            lines = [sources.place(path, offset) for path, offset in places]
            clashes.append((f"{'/'.join(kinds)} {name} is defined in {len(places)} places", lines))

    # Functions with external linkage: one mangled name, two .cc files.
    functions = {}
    for result in results:
        for key, display, path, offset in result.get("functions", []):
            if in_src(path):
                functions.setdefault(key, (display, set()))[1].add((path, offset))
    for key, (display, places) in sorted(functions.items(), key=lambda item: item[1][0]):
        if len({path for path, _ in places}) > 1:
            lines = sorted(sources.place(path, offset) for path, offset in places)
            clashes.append((f"function {display} is defined in {len(places)} .cc files", lines))

    if file_local:
        clashes += file_local_clashes(results, libraries, sources)

    switches = index_switches()
    if switches:
        clashes.append(("switch on a variant's index(): use std::visit or named accessors",
                        [f"{path}:{line}" for path, line in switches]))

    for title, lines in clashes:
        print(title)
        for line in sorted(lines):
            print(f"  {line}")
    if failed:
        return 2
    if clashes:
        print(f"check-clang: {len(clashes)} clash(es)", file=sys.stderr)
        return 1
    print(f"check-clang: {len(results)} translation units and headers compiled, no clash",
          file=sys.stderr)
    return 0


def file_local_clashes(results, libraries, sources):
    clashes = []
    names = {}
    for result in results:
        for kind, name, path, offset in result.get("file_local", []):
            if in_src(path) and path.endswith(".cc") and path in libraries:
                library = libraries[path]
                names.setdefault((library, name), {})[(path, offset)] = kind
    visible = {}
    for result in results:
        for name, (path, offset) in result.get("visible", {}).items():
            if in_src(path):
                visible.setdefault(name, (path, offset))
    for (library, name), places in sorted(names.items()):
        kinds = "/".join(sorted(set(places.values())))
        lines = [sources.place(path, offset) for path, offset in places]
        if kinds.startswith("namespace alias") and "/" not in kinds:
            continue  # one alias of one namespace may be declared again
        if len({path for path, _ in places}) > 1:
            clashes.append((f"file-local {kinds} {name} is defined in several .cc files of "
                            f"{library}", lines))
        elif name in visible:
            # Any file after this one in a unity batch sees both.
            path, offset = visible[name]
            clashes.append((f"file-local {kinds} {name} has the name of a declaration of a header",
                            lines + [sources.place(path, offset)]))

    usings = set()
    for result in results:
        for kind, path, offset in result.get("usings", []):
            if in_src(path) and path.endswith(".cc"):
                usings.add((kind, path, sources.line(path, offset)))
    for path in libraries:
        for line in global_using_directives(path):
            usings.add(("UsingDirectiveDecl", path, line))
    for kind, path, line in sorted(usings, key=lambda item: (item[1], item[2])):
        what = "using namespace" if kind == "UsingDirectiveDecl" else "using-declaration"
        clashes.append((f"{what} at namespace scope of a .cc file",
                        [f"{os.path.relpath(path, ROOT)}:{line}"]))

    for path in sorted(libraries):
        for line, name in macro_leaks(path):
            clashes.append((f"macro {name} is defined in a .cc file and not #undef'd",
                            [f"{os.path.relpath(path, ROOT)}:{line}"]))
    return clashes


if __name__ == "__main__":
    sys.exit(main())
