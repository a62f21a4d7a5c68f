#!/usr/bin/env python3
"""Checks every translation unit under clang and every name of src/ for one definition.

Usage: scripts/check-clang.py BUILD_DIR [--file-local] [--headers] [--pch] [-j N]

BUILD_DIR is a configured build directory (its compile_commands.json names the
translation units; the generated sources must exist: a built directory has
them, a fresh one needs the quelt_generated_sources target built first). Each
translation unit is compiled by clang 16 (syntax only): any error fails the
check, so the code stays portable beyond g++. Every source of src/ is parsed
alone, with its function bodies, through clang's Python bindings (Debian's
python3-clang-16): the one parse checks it and gives the definitions it and
its headers hold, with their file and line. Headers of src/ that no unit
includes are parsed on their own.

Every other unit is compiled with clang++-16 -fsyntax-only as it is: in a
unity build directory (CI's) the batches of tests/, bench/ and fuzz/, in a
per-file build directory each of their files.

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

With --modules, every header of src/ is compiled once into a clang module
that each unit imports where it includes the header, instead of being parsed
again in every unit that includes it; the standard library (every standard
header the tree includes) and the C++ libraries several headers include (fmt,
GoogleTest) are one module each. Each header's module re-exports what it
includes, so a unit sees what the same #include lines show it textually, and a
unit that uses what none of its includes declares is refused as before. The
units then share one set of macro definitions (the union of theirs, without
CMake's per-library export macros, which no source reads): the modules are
built once for every unit.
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


def load_cindex():
    """clang's Python bindings (Debian's python3-clang-16), also from an
    interpreter other than the system's."""
    try:
        import clang.cindex as cindex
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        import clang.cindex as cindex
    return cindex


HEAD_WORDS = re.compile(rb"\b(inline|constexpr|consteval)\b")


class Declarations:
    """Walks the declarations of the namespace quelt of one parsed unit.

    Only declarations are walked, not what a function's body holds. A
    definition is known from its declaration (`defines` also reads one whose
    body a parse skipped)."""

    def __init__(self, cindex, directory):
        self.kinds = cindex.CursorKind
        self.static = cindex.StorageClass.STATIC
        self.extern = cindex.StorageClass.EXTERN
        self.directory = directory
        self.sources = Sources()
        self.types = []  # (kind, qualified name, file, offset)
        self.functions = []  # (key, display name, file, offset)
        self.file_local = []  # (kind, qualified name, file, offset)
        self.usings = []  # (what, file, offset)
        self.visible = {}  # qualified name -> (file, offset), declared in a header
        kinds = self.kinds
        self.records = {kinds.STRUCT_DECL: "struct", kinds.CLASS_DECL: "class",
                        kinds.UNION_DECL: "union", kinds.CLASS_TEMPLATE: "class"}
        self.functions_kinds = {kinds.FUNCTION_DECL, kinds.CXX_METHOD, kinds.CONSTRUCTOR,
                                kinds.DESTRUCTOR, kinds.CONVERSION_FUNCTION,
                                kinds.FUNCTION_TEMPLATE}
        self.aliases = {kinds.TYPEDEF_DECL, kinds.TYPE_ALIAS_DECL, kinds.TYPE_ALIAS_TEMPLATE_DECL}
        self.visible_kinds = (set(self.records) | self.functions_kinds | self.aliases
                              | {kinds.ENUM_DECL, kinds.VAR_DECL, kinds.NAMESPACE_ALIAS,
                                 # a variable template
                                 kinds.UNEXPOSED_DECL})

    def where(self, cursor):
        location = cursor.location
        if location.file is None:
            return (None, None)
        return (os.path.normpath(os.path.join(self.directory, location.file.name)),
                location.offset)

    def text(self, path):
        return self.sources.text(path)

    def head(self, cursor, path):
        """The text of a declaration from its start to its name."""
        return self.text(path)[cursor.extent.start.offset:cursor.location.offset]

    def walk(self, cursor, path, local, in_record):
        kinds = self.kinds
        for child in cursor.get_children():
            try:
                kind = child.kind
            except ValueError:
                # A kind these bindings do not name (a concept, say) declares
                # nothing the checks below look at.
                continue
            name = child.spelling or None
            where = self.where(child)
            if name and not in_record and kind in self.visible_kinds and (where[0] or "").endswith(".h"):
                qualified = "::".join(path + [name])
                # The first declaration in the tree's order, so that which
                # unit walked a header does not change what is reported.
                self.visible[qualified] = min(self.visible.get(qualified, where), where)
            if kind == kinds.NAMESPACE:
                if child.is_anonymous() or not name:
                    self.walk(child, path, True, False)
                else:
                    self.walk(child, path + [name], local, False)
            elif kind == kinds.LINKAGE_SPEC:
                self.walk(child, path, local, in_record)
            elif kind in self.records or kind == kinds.ENUM_DECL:
                # An explicit specialisation is not a definition of the template's name.
                if not name or child.is_anonymous() or "<" in child.displayname and kind != kinds.CLASS_TEMPLATE:
                    continue
                qualified = "::".join(path + [name])
                if local:
                    if not in_record:
                        self.file_local.append(("type", qualified, where[0], where[1]))
                elif child.is_definition():
                    what = "enum" if kind == kinds.ENUM_DECL else self.records[kind]
                    if kind == kinds.CLASS_TEMPLATE:
                        tag = re.search(rb"\b(struct|class|union)\s*$", self.head(child, where[0]))
                        what = tag.group(1).decode() if tag else what
                    self.types.append((what, qualified, where[0], where[1]))
                self.walk(child, path + [name], local, True)
            elif kind in self.aliases:
                qualified = "::".join(path + [name])
                if not local:
                    self.types.append(("alias", qualified, where[0], where[1]))
                elif not in_record:
                    self.file_local.append(("alias", qualified, where[0], where[1]))
            elif kind in self.functions_kinds:
                self.function(child, kind, name, where, path, local, in_record)
            elif kind == kinds.VAR_DECL:
                if in_record or name is None or where[0] is None:
                    continue
                head = self.head(child, where[0])
                words = set(HEAD_WORDS.findall(head))
                # Namespace-scope constants have internal linkage, unless declared
                # extern or after an extern declaration.
                constant = b"constexpr" in words or child.type.is_const_qualified()
                external = child.storage_class == self.extern or child.canonical != child
                file_local = local or child.storage_class == self.static
                file_local = file_local or (constant and not external and b"inline" not in words)
                if file_local:
                    self.file_local.append(("variable", "::".join(path + [name]), where[0], where[1]))
            elif kind in (kinds.USING_DIRECTIVE, kinds.USING_DECLARATION) and not in_record:
                what = "UsingDirectiveDecl" if kind == kinds.USING_DIRECTIVE else "UsingDecl"
                self.usings.append((what, where[0], where[1]))
            elif kind == kinds.NAMESPACE_ALIAS and not in_record:
                targets = [ref.spelling for ref in child.get_children()
                           if ref.kind == kinds.NAMESPACE_REF]
                target = targets[-1] if targets else "?"
                self.file_local.append((f"namespace alias of {target}", "::".join(path + [name]),
                                        where[0], where[1]))

    def defines(self, cursor, path):
        """Whether a function declaration has a body (skipped in the parse,
        so its extent ends before it), or is defaulted or deleted."""
        if cursor.is_definition():
            return True
        text = self.text(path)
        at, depth = cursor.extent.end.offset, 0
        while at < len(text):
            char = text[at:at + 1]
            if char in b"([":
                depth += 1
            elif char in b")]":
                depth -= 1
            elif depth == 0 and char in b"{;":
                return char == b"{"
            elif depth == 0 and char == b"=":
                return re.match(rb"=\s*(default|delete)\b", text[at:at + 20]) is not None
            at += 1
        return False

    def function(self, cursor, kind, name, where, path, local, in_record):
        if in_record or name is None or where[0] is None or not self.defines(cursor, where[0]):
            return
        if "<" in cursor.displayname.split("(")[0] and kind != self.kinds.FUNCTION_TEMPLATE:
            return  # an explicit specialisation
        qualified = "::".join(path + [name])
        static = cursor.storage_class == self.static
        if (local or static) and kind in (self.kinds.FUNCTION_DECL, self.kinds.FUNCTION_TEMPLATE):
            self.file_local.append(("function", qualified, where[0], where[1]))
            return
        if local or not where[0].endswith(".cc"):
            return
        if HEAD_WORDS.search(self.head(cursor, where[0])):
            return
        signature = cursor.type.spelling
        key = cursor.mangled_name or qualified + " " + signature
        self.functions.append((key, qualified + " " + signature, where[0], where[1]))


def command_words(entry):
    """The words of a compile command."""
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def definitions_of(entry):
    """The -D words of a compile command, each as -DNAME[=VALUE]."""
    words, found = command_words(entry), []
    for i, word in enumerate(words):
        if word == "-D" and i + 1 < len(words):
            found.append("-D" + words[i + 1])
        elif word.startswith("-D") and word != "-D":
            found.append(word)
    return found


def clang_arguments(entry, clang, pch=None, definitions=None, extra=()):
    """The compile command of `entry` turned into a clang syntax check; with
    `definitions`, those -D words in place of the command's own."""
    words = command_words(entry)
    kept = []
    i = 1
    while i < len(words):
        word = words[i]
        if word in ("-o", "-c", "-MF", "-MT", "-MQ", "-include"):
            # A g++ precompiled header (`-include cmake_pch.hxx`) means nothing to clang.
            i += 2
            continue
        if word in ("-I", "-isystem", "-iquote", "-D", "-U"):
            if word != "-D" or definitions is None:
                kept += [word, words[i + 1]]
            i += 2
            continue
        if word.startswith("-D"):
            if definitions is None:
                kept.append(word)
        elif word.startswith(("-I", "-U", "-isystem", "-iquote")):
            kept.append(word)
        elif word.startswith("-std="):
            # clang 16 names C++23 c++2b.
            kept.append(word.replace("c++23", "c++2b").replace("gnu++23", "gnu++2b"))
        i += 1
    arguments = [clang, *(definitions or []), *kept, *COMMON_FLAGS, *extra]
    if pch:
        arguments += ["-include-pch", pch]
    return arguments


class PrecompiledSetup:
    """Every unit compiled as its command says, with the precompiled header
    `pch` when there is one."""

    def __init__(self, pch):
        self.pch = pch
        self.compile_mode = COMPILE

    def arguments(self, entry, clang):
        return clang_arguments(entry, clang, self.pch)

    def fallback(self, entry, clang):
        return None


# The C++ libraries whose headers several headers of the tree include, by the
# first part of their include names: each library is one module, so that its
# declarations exist once instead of once in every header module that
# includes them.
LIBRARY_MODULES = {"fmt": "fmt", "gtest": "googletest", "gmock": "googletest"}


class ModuleSetup:
    """A module map with one module per header of src/, one for the standard
    library and one per library of LIBRARY_MODULES, a module cache in `folder`,
    and the macro definitions all units share."""

    def __init__(self, clang, folder, entries, textual):
        self.compile_mode = PARSE
        self.textual = textual
        self.map = os.path.join(folder, "module.modulemap")
        self.cache = os.path.join(folder, "modules")
        with open(self.map, "w") as stream:
            stream.write(module_map(clang))
        self.definitions = shared_definitions(entries)

    def arguments(self, entry, clang):
        flags = ["-fmodules", "-fno-implicit-module-maps", f"-fmodule-map-file={self.map}",
                 f"-fmodules-cache-path={self.cache}"]
        # Should two units define one macro differently, every unit keeps
        # its own macros, and the modules are built once per set of them.
        return clang_arguments(entry, clang, definitions=self.definitions, extra=flags)

    def fallback(self, entry, clang):
        """The unit's textual parse (`textual`, a PrecompiledSetup)."""
        return self.textual.arguments(entry, clang)


def shared_definitions(entries):
    """One list of -D words for every unit: the union of the units' own,
    without each library's `<target>_EXPORTS`; None should two units define
    one macro differently."""
    chosen = {}
    for entry in entries:
        exports = f"{library_of(entry)}_EXPORTS"
        for word in definitions_of(entry):
            name = word[2:].split("=", 1)[0]
            if name == exports:
                continue
            if chosen.setdefault(name, word) != word:
                return None
    return list(chosen.values())


def system_include_folders(clang):
    """The folders clang searches for <...> includes, in its order."""
    run = subprocess.run([clang, "-std=c++2b", "-x", "c++", "-E", "-v", "-"], input="",
                         capture_output=True, text=True)
    lines = run.stderr.splitlines()
    try:
        start = lines.index("#include <...> search starts here:") + 1
        end = lines.index("End of search list.")
    except ValueError:
        return []
    return [os.path.normpath(line.strip()) for line in lines[start:end]]


ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.MULTILINE)
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def tree_files(*tops):
    """The sources and headers under the given top folders of the tree."""
    for top in tops:
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in sorted(names):
                if name.endswith((".h", ".cc")):
                    yield os.path.join(folder, name)


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as stream:
        return stream.read()


def module_map(clang):
    """The module map's text."""
    folders = system_include_folders(clang)
    standard, libraries = set(), {}
    for path in tree_files("src", "tests", "bench", "fuzz"):
        for name in ANGLE_INCLUDE.findall(read_text(path)):
            found = next((os.path.join(folder, name) for folder in folders
                          if os.path.isfile(os.path.join(folder, name))), None)
            if found is None:
                continue
            if f"{os.sep}c++{os.sep}" in found:
                standard.add(found)
            elif name.split("/")[0] in LIBRARY_MODULES:
                libraries.setdefault(LIBRARY_MODULES[name.split("/")[0]], set()).add(found)
    blocks = [("quelt_standard_library", sorted(standard), True)]
    blocks += [(f"quelt_library_{name}", sorted(paths), True)
               for name, paths in sorted(libraries.items())]
    names = set()
    for path in tree_files("src"):
        if not path.endswith(".h"):
            continue
        name = "quelt_header_" + re.sub(r"\W", "_", os.path.relpath(path, SRC))
        while name in names:
            name += "_"
        names.add(name)
        blocks.append((name, [path], False))
    lines = []
    for name, paths, system in blocks:
        lines.append(f"module {name} {'[system] ' if system else ''}{{")
        lines += [f'  header "{path}"' for path in paths]
        lines.append("  export *")
        lines.append("}")
    return "\n".join(lines) + "\n"


def included_headers(sources):
    """The headers of the tree that `sources` include, directly or through
    other headers (#include "..." lines, resolved as the build resolves
    them: beside the including file, then from src/)."""
    seen, waiting = set(), list(sources)
    while waiting:
        path = waiting.pop()
        try:
            text = read_text(path)
        except OSError:
            continue
        for name in QUOTED_INCLUDE.findall(text):
            for base in (os.path.dirname(path), SRC):
                candidate = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(candidate):
                    if candidate not in seen:
                        seen.add(candidate)
                        waiting.append(candidate)
                    break
    return seen


# Flags every unit and the precompiled header share. libstdc++ 12 offers
# std::expected only where __cpp_concepts is at least 202002L, which clang 16
# does not announce, and declares the sized operator delete only where sized
# deallocation is on, which clang 16 leaves off.
COMMON_FLAGS = ["-D__cpp_concepts=202002L", "-fsized-deallocation", "-fPIC", "-ffp-contract=off", "-fno-fast-math",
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
    standard = [word for word in clang_arguments(entry, clang)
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


# What a job does with its unit: compile it (clang++); check it through the
# bindings alone (PARSE: modules built by the bindings and by clang++ differ in
# their options, so with modules every unit is parsed by the bindings and each
# module is built once); or parse it through the bindings, which both checks
# it and gathers its declarations.
COMPILE, PARSE, WHOLE = "compile", "parse", "whole"

# The headers whose namespaces this worker has walked (parse_unit).
WALKED_HEADERS = set()


def parse_unit(job):
    """Compiles or parses one translation unit; returns what its definitions
    are. A unit that fails with modules is parsed again as its command says
    (without them), and that parse decides: clang 16 can fail to merge two
    modules' copies of one instantiation (the anonymous union of
    std::expected<void, E> is one) where the same code compiles textually."""
    mode, arguments, source, directory, fallback = job
    result = parse_with(mode, arguments, source, directory)
    if "error" in result and fallback:
        result = parse_with(mode, fallback, source, directory)
    return result


def parse_with(mode, arguments, source, directory):
    """One compile or parse of a translation unit."""
    if mode == COMPILE:
        run = subprocess.run(arguments + ["-x", "c++", source], cwd=directory,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            return {"source": source, "error": run.stderr.strip()[-4000:]}
        return {"source": source}
    cindex = load_cindex()
    options = 0
    flags = [word for word in arguments[1:] if word != "-fsyntax-only"]
    current = os.getcwd()
    os.chdir(directory)
    try:
        unit = cindex.Index.create().parse(source, args=flags + ["-x", "c++"], options=options)
    except cindex.TranslationUnitLoadError as error:
        return {"source": source, "error": f"libclang cannot parse it: {error}"}
    finally:
        os.chdir(current)
    errors = [diagnostic for diagnostic in unit.diagnostics
              if diagnostic.severity >= cindex.Diagnostic.Error]
    if errors:
        return {"source": source, "error": "\n".join(
            f"{d.location.file}:{d.location.line}:{d.location.column}: {d.spelling}"
            for d in errors[:20])}
    if mode == PARSE:
        return {"source": source}
    found = Declarations(cindex, directory)
    walked = set()
    for child in unit.cursor.get_children():
        try:
            if child.kind != cindex.CursorKind.NAMESPACE:
                continue
        except ValueError:
            continue
        # What a header declares is the same in every unit that includes it
        # (its module is built once), and what is reported of it is gathered
        # into sets: a worker walks each header's namespaces in the first of
        # its units that includes it.
        where = found.where(child)[0]
        if where in WALKED_HEADERS:
            continue
        if where is not None and not where.endswith(".cc"):
            walked.add(where)
        if child.spelling == "quelt":
            found.walk(child, ["quelt"], False, False)
        elif child.is_anonymous() or not child.spelling:
            # File-local names outside the namespace collide in a batch too.
            found.walk(child, [], True, False)
    WALKED_HEADERS.update(walked)
    files = {os.path.normpath(os.path.join(directory, include.include.name))
             for include in unit.get_includes()}
    return {
        "source": source,
        "types": found.types,
        "functions": found.functions,
        "file_local": found.file_local,
        "usings": found.usings,
        "visible": found.visible,
        "files": sorted(files),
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
    lines = read_text(path).splitlines()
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
    return [number for number, line in enumerate(read_text(path).split("\n"), 1)
            if re.match(r"using\s+namespace\b", line)]


INDEX_SWITCH = re.compile(r"\bswitch\s*\(([^{};]*?(?:\.|->)\s*index\s*\(\s*\))\s*\)\s*\{")


def index_switches():
    """(path, line) of every `switch` on `.index()` in the files of src/."""
    hits = []
    for path in tree_files("src"):
        text = read_text(path)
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
    parser.add_argument("--modules", action="store_true",
                        help="compile each header of src/ once, as a clang module")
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
        if options.pch or options.modules:
            shared = PrecompiledSetup(build_pch(clang, next(iter(units.values())), folder))
        else:
            shared = PrecompiledSetup(None)
        if options.modules:
            shared = ModuleSetup(clang, folder, [*units.values(), *others.values()], shared)
        results = collect(units, others, clang, shared, options.jobs, options.headers)
    return report(results, libraries, options.file_local)


def collect(units, others, clang, shared, jobs, every_header=False):
    """Parses every source of src/ alone, with its function bodies, through
    clang's Python bindings (one parse both checks the source under clang and
    gives its declarations), compiles every other unit as it is, then parses
    every header of src/ that none of them reads (with `every_header`, every
    header of src/ is also compiled alone)."""
    template = {}  # flags for a header, per top folder of src/ (core, adapters ...)
    for source, entry in units.items():
        top = os.path.relpath(members_of(source)[0], SRC).split(os.sep)[0]
        template.setdefault(top, entry)
    def job(mode, entry, path):
        return (mode, shared.arguments(entry, clang), path, entry["directory"],
                shared.fallback(entry, clang))

    work = [job(WHOLE, entry, member)
            for source, entry in sorted(units.items()) for member in members_of(source)]
    work += [job(shared.compile_mode, entry, source) for source, entry in sorted(others.items())]
    # The longest jobs (the batches of tests/, bench/ and fuzz/) first keep
    # every worker busy to the end.
    work.sort(key=lambda job: "/Unity/unity_" not in job[2])
    results = run_jobs(work, jobs)
    # A unit that imports a header's module lists no includes of its own.
    seen = included_headers(job[2] for job in work if job[0] == WHOLE)
    for result in results:
        seen.update(result.get("files", []))
    headers = []
    for folder, _, names in os.walk(SRC):
        for name in names:
            path = os.path.join(folder, name)
            if name.endswith(".h") and (every_header or path not in seen):
                top = os.path.relpath(path, SRC).split(os.sep)[0]
                entry = template.get(top) or next(iter(units.values()))
                headers.append(job(shared.compile_mode if path in seen else WHOLE, entry, path))
    return results + run_jobs(sorted(headers, key=lambda job: job[2]), jobs)


def run_jobs(work, jobs):
    """The results of `work`. Should the bindings bring a worker down (clang
    crashing inside it), every job is compiled again by clang++ on its own,
    which names the unit, and the check fails: the declarations were not all
    gathered."""
    try:
        with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
            return list(pool.map(parse_unit, work))
    except concurrent.futures.process.BrokenProcessPool:
        pass
    compiles = [(COMPILE, *job[1:]) for job in work]
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(parse_unit, compiles))
    return results + [{"source": "clang's Python bindings",
                       "error": "a worker stopped while parsing; the units clang++ refuses "
                                "are named above"}]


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
        for kind, name, path, offset in result.get("types", []):
            if not in_src(path):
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
                # The first declaration in the tree's order, whichever unit
                # walked it.
                visible[name] = min(visible.get(name, (path, offset)), (path, offset))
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
