#!/usr/bin/env python3
"""Lists the files of src/ over a line limit and the functions over another.

Usage: scripts/long-code.py [--src DIR] [--file-lines N] [--function-lines M]
       (defaults: the repository's src/, 1000 and 150)

A file's length is its number of lines. A function's length runs from the
first line of its signature to the line of its closing brace. Functions are
found without a compiler: comments, string and character literals and
preprocessor lines are blanked, then every brace is classed by the text
before it since the last `;`, `{` or `}`: a namespace, class, struct, union
or enum body is looked into, a body whose head ends in a parameter list (with
qualifiers, a trailing return type or a member initialiser list after it) is
a function (a member initialised with braces inside that list is not a
body), anything else (an initialiser, a lambda outside a function) is
skipped. Lambdas and local classes count towards the function around them.

Prints one line per long file and per long function, longest first, then
the two counts; exits 0 either way.
"""
import argparse
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
CONTAINER = re.compile(r'\b(namespace|class|struct|union|enum)\b')
INIT_MEMBER = re.compile(r'\)[^()]*(?<!:):(?!:).*[\w>]\s*$')
NAME = re.compile(r'((?:[A-Za-z_~][\w]*::)*(?:operator\s*[^\s(]+|~?[A-Za-z_]\w*))\s*\($')


def blank(text):
    """The text with comments, literals and preprocessor lines replaced by
    spaces, newlines kept so that offsets keep their line numbers."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == '#':
            # A preprocessor line, with its continuations.
            while i < n and text[i] != '\n':
                if text[i] == '\\' and i + 1 < n and text[i + 1] == '\n':
                    out.append(' \n')
                    i += 2
                    continue
                out.append(' ')
                i += 1
            continue
        if c == '/' and text.startswith('//', i):
            while i < n and text[i] != '\n':
                out.append(' ')
                i += 1
            continue
        if c == '/' and text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:end]))
            i = end
            continue
        if c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            open_paren = text.find('(', i + 2)
            delimiter = text[i + 2:open_paren]
            end = text.find(')' + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:end]))
            i = end
            continue
        if c in '"\'':
            # A digit separator (1'000) is no literal.
            if c == "'" and i + 1 < n and text[i + 1].isalnum():
                start = i
                while start > 0 and (text[start - 1].isalnum() or text[start - 1] in "_'."):
                    start -= 1
                if start < i and text[start].isdigit():
                    out.append(' ')
                    i += 1
                    continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(' ' * (min(j + 1, n) - i))
            i = j + 1
            continue
        out.append(c)
        line_start = c == '\n' or (line_start and c in ' \t')
        i += 1
    return ''.join(out)


def function_name(head):
    """The function's name in the text before its body, or None when the
    head is not a function's."""
    flat = ' '.join(head.split())
    if not flat or flat.startswith('=') or flat.endswith('=') or ')' not in flat:
        return None
    # Cut the member initialiser list and what follows the parameter list.
    depth = 0
    for idx, ch in enumerate(flat):
        if ch == '(':
            if depth == 0:
                match = NAME.search(flat[:idx + 1])
                if match and match.group(1) not in ('if', 'for', 'while', 'switch', 'catch', 'return'):
                    if '=' in flat[:match.start()].replace('operator=', '').replace('==', ''):
                        return None
                    return match.group(1)
                return None
            depth += 1
        elif ch == ')':
            depth -= 1
    return None


def long_functions(text, limit):
    code = blank(text)
    found = []
    stack = []  # 'container', 'function' or 'other' for each open brace
    head_start = 0
    function_start = None
    function_label = None
    for idx, ch in enumerate(code):
        if ch in ';':
            if 'function' not in stack:
                head_start = idx + 1
        elif ch == '{':
            if 'function' in stack:
                stack.append('other')
                continue
            head = code[head_start:idx]
            kind = 'other'
            name = function_name(head)
            if name is not None and INIT_MEMBER.search(' '.join(head.split())):
                # A member initialised with braces: the body comes later.
                stack.append('member')
                continue
            if name is not None:
                kind = 'function'
                first = head_start + (len(head) - len(head.lstrip()))
                function_start = code.count('\n', 0, first) + 1
                function_label = name
            elif CONTAINER.search(head) and '(' not in head:
                kind = 'container'
            stack.append(kind)
            head_start = idx + 1
        elif ch == '}':
            if not stack:
                continue
            kind = stack.pop()
            if kind == 'member':
                continue
            if kind == 'function':
                end = code.count('\n', 0, idx) + 1
                if end - function_start + 1 > limit:
                    found.append((end - function_start + 1, function_label, function_start))
            if 'function' not in stack:
                head_start = idx + 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--src', default=os.path.join(ROOT, 'src'))
    parser.add_argument('--file-lines', type=int, default=1000)
    parser.add_argument('--function-lines', type=int, default=150)
    args = parser.parse_args()
    src = os.path.normpath(args.src)
    files, functions = [], []
    for folder, _, names in os.walk(src):
        for name in names:
            if not name.endswith(('.cc', '.h')):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src)
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            lines = text.count('\n') + (0 if text.endswith('\n') or not text else 1)
            if lines > args.file_lines:
                files.append((lines, rel))
            for length, label, line in long_functions(text, args.function_lines):
                functions.append((length, f'{rel}:{line}', label))
    for lines, rel in sorted(files, key=lambda f: (-f[0], f[1])):
        print(f'file {lines:6d} {rel}')
    for length, where, label in sorted(functions, key=lambda f: (-f[0], f[1])):
        print(f'function {length:6d} {where} {label}')
    print(f'{len(files)} files over {args.file_lines} lines, '
          f'{len(functions)} functions over {args.function_lines} lines')
    return 0


if __name__ == '__main__':
    sys.exit(main())
