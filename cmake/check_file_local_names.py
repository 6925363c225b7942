#!/usr/bin/env python3
"""Refuses a name that two files of one unity batch both define in their
anonymous namespace.

The unity build compiles the files of a batch as one translation unit, so
their anonymous namespaces are one namespace: a same-signature clash fails to
compile, but two overloads, two constants or two aliases of one name compile
and a call can bind to a neighbour's. This reads the sources (the batches
from CMake's unity files, the names from each file's anonymous namespaces at
their top level) and refuses every name two files of a batch define: share
it in a header or rename it.

Names inside a nested `namespace SCRIVLET_FILE_LOCAL` (unique per file) stay
apart unless the file brings them into scope with a using directive.

The batch size may differ from machine to machine. CMake fills batches with
consecutive runs of the target's sources, so the unity files in order list
the sources in order, and each --batch-size regroups them as a build with
that size would: a machine that builds 16 to a batch still refuses what a
build of 32 to a batch would put together.

    check_file_local_names.py <CMakeFiles/<target>.dir/Unity>... [--root <source folder>] [--batch-size N]...
"""
import argparse
import os
import pathlib
import re
import sys

INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)
IDENTIFIER = re.compile(r'[A-Za-z_][A-Za-z0-9_]*')
NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|[A-Za-z0-9_.']|)*")
STRING_PREFIXES = {'L', 'u', 'U', 'u8'}
RAW_PREFIXES = {'R', 'LR', 'uR', 'UR', 'u8R'}
WRAPPER = 'SCRIVLET_FILE_LOCAL'
SPECIFIERS = {'static', 'inline', 'constexpr', 'consteval', 'constinit', 'const', 'volatile',
              'extern', 'thread_local', 'mutable', 'typename', 'unsigned', 'signed'}
CLASS_KEYS = {'class', 'struct', 'union', 'enum'}
# Words a declaration's head may call with parentheses that are not its name.
# A macro's invocation (TEST_F(...) {...}) names nothing of the file's own.
MACRO = re.compile(r'[A-Z][A-Z0-9_]+')
NOT_NAMES = {'decltype', 'alignas', 'noexcept', 'sizeof', 'alignof', '__attribute__', 'requires'}


def tokens(text: str) -> list[str]:
    """The tokens of C++ text without comments, preprocessor lines and the
    contents of literals (a literal becomes one placeholder token)."""
    text = text.replace('\\\n', '')
    out: list[str] = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c == '\n':
            line_start = True
            i += 1
            continue
        if c in ' \t\r\f\v':
            i += 1
            continue
        if text.startswith('//', i):
            i = text.find('\n', i)
            i = n if i < 0 else i
            continue
        if text.startswith('/*', i):
            end = text.find('*/', i + 2)
            i = n if end < 0 else end + 2
            continue
        if c == '#' and line_start:
            end = text.find('\n', i)
            i = n if end < 0 else end
            continue
        line_start = False
        word = IDENTIFIER.match(text, i)
        if word:
            name = word.group()
            after = word.end()
            if name in RAW_PREFIXES and after < n and text[after] == '"':
                open_paren = text.find('(', after)
                delimiter = text[after + 1:open_paren]
                end = text.find(')' + delimiter + '"', open_paren)
                i = n if end < 0 else end + len(delimiter) + 2
                out.append('""')
                continue
            if name in STRING_PREFIXES and after < n and text[after] in '"\'':
                i = after
                continue
            out.append(name)
            i = after
            continue
        if c.isdigit() or (c == '.' and i + 1 < n and text[i + 1].isdigit()):
            i = NUMBER.match(text, i).end()
            out.append('0')
            continue
        if c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            out.append('""')
            continue
        if text.startswith('::', i) or text.startswith('->', i):
            out.append(text[i:i + 2])
            i += 2
            continue
        out.append(c)
        i += 1
    return out


def matching(toks: list[str], i: int) -> int:
    """The index just past the bracket that closes the one at i."""
    pairs = {'(': ')', '[': ']', '{': '}'}
    stack = [pairs[toks[i]]]
    i += 1
    while i < len(toks) and stack:
        t = toks[i]
        if t in pairs:
            stack.append(pairs[t])
        elif t in (')', ']', '}'):
            stack.pop()
        i += 1
    return i


def skip_template_header(toks: list[str], i: int) -> int:
    """The index past `template <...>` at i (angle brackets balanced outside parentheses)."""
    i += 1
    if i >= len(toks) or toks[i] != '<':
        return i
    depth = 0
    while i < len(toks):
        t = toks[i]
        if t in '([{':
            i = matching(toks, i)
            continue
        if t == '<':
            depth += 1
        elif t == '>':
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def skip_attributes(toks: list[str], i: int, end: int) -> int:
    while i < end:
        if toks[i] == '[' and i + 1 < end and toks[i + 1] == '[':
            i = matching(toks, i)
        elif toks[i] in ('alignas', '__attribute__') and i + 1 < end and toks[i + 1] == '(':
            i = matching(toks, i + 1)
        else:
            return i
    return i


class Statement:
    """One declaration at namespace scope: its tokens, where its brace blocks
    are, and whether it opens a namespace."""

    def __init__(self, toks: list[str], start: int):
        self.toks = toks
        self.start = start
        self.end = start  # past the statement
        self.blocks: list[tuple[int, int]] = []  # (index of '{', index past '}') at depth 0
        self.namespace: list[str] | None = None  # the names of `namespace a::b {`, [] when anonymous
        self.body = 0  # index past a namespace's '{'


def head_is_function(toks: list[str], start: int, brace: int) -> bool:
    """Whether the tokens before a brace block start a function's body (a
    parenthesised parameter list and no initialiser before it) rather than
    a class, an enumeration or a braced initialiser."""
    i = start
    while i < brace and toks[i] == 'template':
        i = skip_template_header(toks, i)
    i = skip_attributes(toks, i, brace)
    while i < brace and toks[i] in SPECIFIERS:
        i += 1
    if i < brace and toks[i] in CLASS_KEYS:
        return False
    seen_paren = False
    while i < brace:
        t = toks[i]
        if t == 'operator':
            while i < brace and toks[i] != '(':
                i += 1
            i += 1
            continue
        if t == '=':
            return False
        if t == '(':
            seen_paren = True
            i = matching(toks, i)
            continue
        if t in '[{':
            i = matching(toks, i)
            continue
        i += 1
    return seen_paren


def read_statement(toks: list[str], i: int) -> Statement:
    st = Statement(toks, i)
    n = len(toks)
    while i < n:
        t = toks[i]
        if t == ';':
            st.end = i + 1
            return st
        if t == '}':
            st.end = i  # the enclosing scope's end; the caller consumes it
            return st
        if t in '([':
            i = matching(toks, i)
            continue
        if t == '{':
            head = toks[st.start:i]
            first = 1 if head[:1] == ['inline'] else 0
            if head[first:first + 1] == ['namespace']:
                st.namespace = [w for w in head[first + 1:] if w not in ('::', 'inline')]
                st.body = i + 1
                st.end = i + 1
                return st
            if head[:1] == ['extern']:
                st.namespace = ['extern']
                st.body = i + 1
                st.end = i + 1
                return st
            close = matching(toks, i)
            st.blocks.append((i, close))
            if head_is_function(toks, st.start, i):
                st.end = close
                return st
            i = close
            continue
        i += 1
    st.end = n
    return st


def declarator_names(toks: list[str], i: int, end: int) -> list[str]:
    """The names a simple declaration from i to end declares: the first
    declarator's name after its type, then each further declarator's after a
    comma at depth 0."""
    names: list[str] = []
    angle = 0
    name = None
    while i < end:
        t = toks[i]
        if t == 'operator':
            return names  # an operator overloads on the file's own types
        if t in ('(', '[') and angle == 0:
            if toks[i - 1] in NOT_NAMES:
                i = matching(toks, i)
                continue
            if t == '(' and i + 1 < end and toks[i + 1] in ('*', '&'):
                # a pointer to a function: `void (*name)(int)`
                inner = [w for w in toks[i + 1:matching(toks, i)] if IDENTIFIER.fullmatch(w)]
                name = inner[-1] if inner else None
            elif t == '(' and name and MACRO.fullmatch(name):
                return names
            break
        if t in '([{':
            if t == '{' and angle == 0:
                break
            i = matching(toks, i)
            continue
        if t == '<':
            angle += 1
        elif t == '>' and angle:
            angle -= 1
        elif angle == 0 and t in ('=', ',', ';', ':'):
            break
        elif angle == 0 and IDENTIFIER.fullmatch(t) and t not in SPECIFIERS:
            name = t if toks[i - 1] != '::' else None
        i += 1
    if name:
        names.append(name)
    # further declarators: `, name =`, `, *name;`, ...
    while i < end:
        t = toks[i]
        if t in '([{':
            i = matching(toks, i)
            continue
        if t == ',':
            j = i + 1
            while j < end and toks[j] in ('*', '&', 'const'):
                j += 1
            if (j + 1 < end and IDENTIFIER.fullmatch(toks[j])
                    and toks[j + 1] in ('=', '(', '{', '[', ',', ';')):
                names.append(toks[j])
        i += 1
    return names


def enumerators(toks: list[str], brace: int, close: int) -> list[str]:
    names = []
    expect = True
    i = brace + 1
    while i < close - 1:
        t = toks[i]
        if t in '([{':
            i = matching(toks, i)
            continue
        if expect and IDENTIFIER.fullmatch(t):
            names.append(t)
            expect = False
        elif t == ',':
            expect = True
        i += 1
    return names


def declared_names(st: Statement) -> list[str]:
    """The names one declaration at namespace scope introduces."""
    toks = st.toks
    i, end = st.start, st.end
    while i < end and toks[i] == 'template':
        i = skip_template_header(toks, i)
    i = skip_attributes(toks, i, end)
    if i >= end or toks[i] in (';', '}'):
        return []
    first = toks[i]
    if first == 'using':
        j = skip_attributes(toks, i + 2, end)
        if i + 1 < end and IDENTIFIER.fullmatch(toks[i + 1]) and j < end and toks[j] == '=':
            return [toks[i + 1]]
        return []  # a using-declaration or using-directive names nothing new
    if first == 'typedef':
        return declarator_names(toks, i + 1, end)
    if first in ('static_assert', 'friend'):
        return []
    while i < end and toks[i] in SPECIFIERS:
        i += 1
    if i < end and toks[i] in CLASS_KEYS:
        scoped = toks[i] == 'enum' and i + 1 < end and toks[i + 1] in ('class', 'struct')
        is_enum = toks[i] == 'enum'
        i = skip_attributes(toks, i + (2 if scoped else 1), end)
        names = []
        if i < end and IDENTIFIER.fullmatch(toks[i]):
            names.append(toks[i])
        block = st.blocks[0] if st.blocks else None
        if block is None:
            # a forward declaration, or a declaration of a variable of that type
            rest = declarator_names(toks, i + 1, end) if i + 1 < end and toks[i + 1] != ';' else []
            return rest or names
        if is_enum and not scoped:
            names += enumerators(toks, *block)
        return names + declarator_names(toks, block[1], end)
    if st.blocks and head_is_function(toks, st.start, st.blocks[0][0]):
        return declarator_names(toks, i, st.blocks[0][0])
    return declarator_names(toks, i, end)


def file_local_names(text: str) -> set[str]:
    """The names a source defines at the top level of its anonymous namespaces
    (named namespaces inside them by their qualified names)."""
    toks = tokens(text)
    opened_wrapper = any(toks[k:k + 3] == ['using', 'namespace', WRAPPER] for k in range(len(toks)))
    names: set[str] = set()

    def scope(i: int, prefix: str | None) -> int:
        """Walks one namespace's body from i; prefix is None outside
        anonymous namespaces. Returns the index past its closing brace."""
        while i < len(toks):
            if toks[i] == '}':
                return i + 1
            st = read_statement(toks, i)
            if st.namespace is not None:
                inner = prefix
                if st.namespace == ['extern']:
                    pass
                elif not st.namespace:
                    inner = prefix if prefix is not None else ''
                elif prefix is not None:
                    if st.namespace == [WRAPPER]:
                        inner = prefix if opened_wrapper else None
                    else:
                        inner = prefix + '::'.join(st.namespace) + '::'
                i = scope(st.body, inner)
                continue
            if prefix is not None:
                names.update(prefix + name for name in declared_names(st))
            i = st.end
        return len(toks)

    scope(0, None)
    return names


def wrapped(path: pathlib.Path) -> pathlib.Path:
    """The source a generated wrapper stands for: a file of preprocessor lines
    around the include of one source (as the replayed fuzz targets are
    renamed) is checked as the file it includes."""
    try:
        text = path.read_text(errors='replace')
    except OSError:
        return path
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    included = INCLUDE.findall(text)
    if len(included) == 1 and included[0].endswith('.cpp') and all(line.startswith('#') for line in lines):
        return pathlib.Path(included[0])
    return path


UNITY_FILE = re.compile(r'unity_([0-9]+)_cxx\.cxx')


def batches(folder: pathlib.Path) -> list[list[pathlib.Path]]:
    """The batches CMake wrote, in the order of its numbering (unity_10 after unity_9)."""
    numbered = sorted((int(m.group(1)), unity) for unity in folder.iterdir()
                      if (m := UNITY_FILE.fullmatch(unity.name)))
    return [[wrapped(pathlib.Path(p)) for p in INCLUDE.findall(unity.read_text())] for _, unity in numbered]


def regrouped(sources: list[pathlib.Path], size: int) -> list[list[pathlib.Path]]:
    return [sources[i:i + size] for i in range(0, len(sources), size)]


def shown(path: pathlib.Path, root: pathlib.Path | None) -> str:
    if root is not None:
        try:
            return str(path.relative_to(root))
        except ValueError:
            pass
    return str(path)


def check(folders: list[pathlib.Path], root: pathlib.Path | None, sizes: list[int] = ()) -> list[str]:
    """Every clash of the batches as written and as each size in `sizes` would group them."""
    errors: list[str] = []
    names: dict[pathlib.Path, set[str]] = {}
    for folder in folders:
        written = batches(folder)
        sources = [source for batch in written for source in batch]
        groupings = [(written, '')] + [(regrouped(sources, size), f' when {size} files go to a batch')
                                       for size in sizes]
        for grouping, when in groupings:
            for batch in grouping:
                owners: dict[str, list[pathlib.Path]] = {}
                for source in batch:
                    if source not in names:
                        names[source] = file_local_names(source.read_text(errors='replace'))
                    for name in names[source]:
                        owners.setdefault(name, []).append(source)
                for name, files in sorted(owners.items()):
                    places = ' and '.join(shown(f, root) for f in files)
                    found = f'error: "{name}" is defined in the anonymous namespace of {places}'
                    # A clash already refused as written is not told again for a larger batch.
                    if len(files) > 1 and not any(e.startswith(found + ',') for e in errors):
                        errors.append(f'{found}, which compile as one unity batch{when}: share it or rename it')
    return errors


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('folders', nargs='+', type=pathlib.Path)
    parser.add_argument('--root', type=pathlib.Path)
    parser.add_argument('--batch-size', type=int, action='append', default=[], dest='sizes',
                        help='also check the sources grouped this many to a batch')
    args = parser.parse_args(argv)
    if any(size < 1 for size in args.sizes):
        parser.error('a batch holds at least one file')
    errors = check(args.folders, args.root.resolve() if args.root else None, args.sizes)
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
