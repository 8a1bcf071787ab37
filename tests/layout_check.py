#!/usr/bin/env python3
"""The layers depend only downward.

The order of the layers is the list QN_LAYERS of the top-level CMakeLists.txt, lowest first;
this check reads it from there, so there is one list. Two rules are checked over the tree:

- includes: a source or header in a layer folder includes no header of a layer after it, and
  nothing of the folders outside the libraries (tests/, tools/, bench/, data/, cmake/). A folder
  inside a layer folder (host/platform/) belongs to that layer. Tools, tests, benchmarks and the
  data builders sit above every layer and may include anything.
- links: the CMakeLists.txt files of a layer folder make the library qn_<folder> and link it, and
  anything else they make, only with libraries of layers before it.
- standard output: library code writes to the standard output only through the printed-dump
  functions of foundation/qntp_dump.h; no other library source names stdout, printf, puts,
  putchar or std::cout.
- standard error: library code writes to the standard error only through the sink of
  foundation/qntp_errout.h, which a host can point elsewhere; no other library source names
  stderr, std::cerr, std::clog or perror.

Usage: layout_check.py [ROOT]    checks the tree at ROOT (default: this file's repository)
       layout_check.py --self-test  shows on small made-up trees that each rule can fail
"""

import os
import re
import sys
import tempfile

SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inc')
OUTSIDE_LIBRARIES = ('tests', 'tools', 'bench', 'data', 'cmake')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
DUMP_SOURCE = 'foundation/qntp_dump.cpp'
ERROUT_SOURCE = 'foundation/qntp_errout.cpp'
STDERR_USE = re.compile(r'\bstderr\b|\bstd::(?:cerr|clog)\b|(?<![\w:])perror\s*\(')
STDOUT_USE = re.compile(r'\bstdout\b|(?<![\w:])(?:std::)?(?:printf|puts|putchar|vprintf)\s*\(|'
                        r'\bstd::cout\b')


def strip_cmake_comments(text):
    return '\n'.join(line.split('#', 1)[0] for line in text.splitlines())


def read_layers(root):
    path = os.path.join(root, 'CMakeLists.txt')
    with open(path, encoding='utf-8') as f:
        text = strip_cmake_comments(f.read())
    m = re.search(r'\bset\s*\(\s*QN_LAYERS\s+([^)]*)\)', text)
    if not m:
        raise SystemExit(f'{path}: no set(QN_LAYERS ...) list of the layers')
    layers = m.group(1).split()
    if len(set(layers)) != len(layers):
        raise SystemExit(f'{path}: a layer is named twice in QN_LAYERS')
    return layers


def walk_files(top):
    for base, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if not d.startswith('.') and not d.startswith('build'))
        for name in sorted(files):
            yield os.path.join(base, name)


def layer_files(root, layers):
    """(layer, path, path from the root) of every file in the layer folders that exist."""
    for layer in layers:
        top = os.path.join(root, layer)
        if os.path.isdir(top):
            for path in walk_files(top):
                yield layer, path, os.path.relpath(path, root)


def source_lines(root, layers):
    """(layer, path from the root, line number, line) of every source and header of a layer."""
    for layer, path, rel in layer_files(root, layers):
        if path.endswith(SOURCE_SUFFIXES):
            with open(path, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    yield layer, rel, number, line


def check_includes(root, layers):
    rank = {name: i for i, name in enumerate(layers)}
    problems = []
    for layer, rel, number, line in source_lines(root, layers):
        m = INCLUDE.match(line)
        if not m:
            continue
        target = m.group(1)
        first = target.split('/', 1)[0]
        if first in rank and rank[first] > rank[layer]:
            problems.append(f'{rel}:{number}: includes "{target}": {first}/ is a layer after '
                            f'{layer}/')
        elif first in OUTSIDE_LIBRARIES and '/' in target:
            problems.append(f'{rel}:{number}: includes "{target}": library code includes nothing '
                            f'of {first}/')
    return problems


def code_of(line):
    """The line without its string literals and // comment, for looking at names."""
    line = re.sub(r'"(?:[^"\\]|\\.)*"', '""', line)
    return line.split('//', 1)[0]


def check_stdout(root, layers):
    problems = []
    for _, rel, number, line in source_lines(root, layers):
        if rel != DUMP_SOURCE and STDOUT_USE.search(code_of(line)):
            problems.append(f'{rel}:{number}: writes to the standard output; library code prints '
                            f'only through foundation/qntp_dump.h')
    return problems


def check_stderr(root, layers):
    problems = []
    for _, rel, number, line in source_lines(root, layers):
        if rel != ERROUT_SOURCE and STDERR_USE.search(code_of(line)):
            problems.append(f'{rel}:{number}: writes to the standard error; library code writes '
                            f'there only through foundation/qntp_errout.h')
    return problems


def cmake_calls(text):
    """(command, arguments) of every call in a comment-free CMake text."""
    for m in re.finditer(r'\b([A-Za-z_][A-Za-z0-9_]*)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)', text):
        yield m.group(1).lower(), m.group(2).split()


def check_links(root, layers):
    rank = {name: i for i, name in enumerate(layers)}
    problems = []
    for layer, path, rel in layer_files(root, layers):
        if os.path.basename(path) != 'CMakeLists.txt':
            continue
        own = 'qn_' + layer
        with open(path, encoding='utf-8') as f:
            text = strip_cmake_comments(f.read())
        for command, args in cmake_calls(text):
            if command == 'qn_library' and args:
                if args[0] != own:
                    problems.append(f'{rel}: makes {args[0]}; the library of {layer}/ is {own}')
                linked = args[args.index('LIBS') + 1:] if 'LIBS' in args else []
                target = args[0]
                # A layer's library never links itself.
                own_layer = False
            elif command == 'target_link_libraries' and args:
                target, linked = args[0], args[1:]
                # Another target of the folder (the plug-in's shared library) is the layer in
                # another form: it may link the folder's own library, never a later one.
                own_layer = target != own
            else:
                continue
            for word in linked:
                for lib in re.findall(r'\bqn_([a-z0-9_]+)', word):
                    if lib not in rank:
                        problems.append(f'{rel}: {target} links qn_{lib}, which is no layer '
                                        f'library')
                    elif rank[lib] > rank[layer] or (rank[lib] == rank[layer] and not own_layer):
                        problems.append(f'{rel}: {target} links qn_{lib}: {lib}/ is not a '
                                        f'layer before {layer}/')
    return problems


def check(root):
    layers = read_layers(root)
    return (check_includes(root, layers) + check_links(root, layers) +
            check_stdout(root, layers) + check_stderr(root, layers))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def self_test():
    """A clean made-up tree passes; each kind of fault is found, and only where it is."""
    failures = []
    with tempfile.TemporaryDirectory() as root:
        write(os.path.join(root, 'CMakeLists.txt'),
              '# layers\nset(QN_LAYERS low mid high)\nforeach(dir ${QN_LAYERS})\nendforeach()\n')
        write(os.path.join(root, 'low', 'CMakeLists.txt'),
              'qn_library(qn_low DIRS ${CMAKE_CURRENT_SOURCE_DIR} LIBS m)\n')
        write(os.path.join(root, 'mid', 'CMakeLists.txt'),
              '# linked: qn_high is named only in this comment\n'
              'qn_library(qn_mid DIRS ${CMAKE_CURRENT_SOURCE_DIR} LIBS qn_low)\n'
              'add_library(mid_plugin SHARED p.cpp)\ntarget_link_libraries(mid_plugin PRIVATE qn_mid)\n')
        write(os.path.join(root, 'low', 'a.h'), '#include <stdio.h>\n#include "low/b.h"\n')
        write(os.path.join(root, 'mid', 'c.cpp'), '#include "low/a.h"\n#include "mid/d.h"\n')
        write(os.path.join(root, 'high', 'sub', 'e.cpp'), '#include "mid/d.h"\n')
        write(os.path.join(root, 'tests', 'mid', 't.cpp'), '#include "high/e.h"\n')
        clean = check(root)
        if clean:
            failures.append(f'a clean tree was refused: {clean}')

        write(os.path.join(root, 'low', 'bad.cpp'), '// up\n  #  include "mid/c.h"\n')
        write(os.path.join(root, 'mid', 'bad.h'), '#include "tests/common/x.h"\n')
        write(os.path.join(root, 'mid', 'print.cpp'),
              'void f() {\n  std::printf("x");\n  // printf("in a comment") is fine\n'
              '  log("stdout");\n  std::fputs("y", stdout);\n  snprintf(b, 2, "z");\n}\n')
        write(os.path.join(root, 'mid', 'warn.cpp'),
              'void g() {\n  std::fprintf(stderr, "x");\n  // fputs("y", stderr) is fine here\n'
              '  log("stderr");\n  std::cerr << 1;\n  perror("open");\n  tperror(1);\n}\n')
        with open(os.path.join(root, 'mid', 'CMakeLists.txt'), 'a', encoding='utf-8') as f:
            f.write('target_link_libraries(mid_plugin PRIVATE qn_high)\n')
        write(os.path.join(root, 'high', 'CMakeLists.txt'),
              'qn_library(qn_top DIRS ${CMAKE_CURRENT_SOURCE_DIR}\n  LIBS qn_mid qn_high)\n'
              'target_link_libraries(qn_top PRIVATE $<$<BOOL:1>:qn_testsupport>)\n')
        found = check(root)
        wanted = ['low/bad.cpp:2: includes "mid/c.h"', 'mid/bad.h:1: includes "tests/common/x.h"',
                  'high/CMakeLists.txt: makes qn_top', 'qn_top links qn_high',
                  'qn_top links qn_testsupport', 'mid_plugin links qn_high', 'mid/print.cpp:2: writes',
                  'mid/print.cpp:5: writes', 'mid/warn.cpp:2: writes', 'mid/warn.cpp:5: writes',
                  'mid/warn.cpp:6: writes']
        for w in wanted:
            if not any(w in p for p in found):
                failures.append(f'not found: {w}')
        if len(found) != len(wanted):
            failures.append(f'expected {len(wanted)} problems, got {found}')
    for f in failures:
        print('self-test:', f)
    return 1 if failures else 0


def main(argv):
    if len(argv) > 1 and argv[1] == '--self-test':
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for p in problems:
        print(p)
    layers = read_layers(root)
    built = [l for l in layers if os.path.isdir(os.path.join(root, l))]
    print(f'layout: {len(built)} of {len(layers)} layer folders present, '
          f'{len(problems)} problem(s)')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
