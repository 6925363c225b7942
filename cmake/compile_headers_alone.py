#!/usr/bin/env python3
"""Compiles every header of the project on its own, so each one includes what
it uses: in a unity batch, or after the right neighbour, a missing include
goes unnoticed.

Each header compiles (syntax only) with the flags of its own .cpp when it has
one, else of a source that includes it, else of a source beside it, taken from
a build folder's compile_commands.json.

    compile_headers_alone.py <compile_commands.json> --root <source folder> [-j N] [header...]
"""
import argparse
import concurrent.futures
import json
import pathlib
import shlex
import subprocess
import sys

FOLDERS = ('src', 'tests', 'bench', 'fuzz')


def compile_arguments(entry: dict) -> list[str]:
    """The entry's command without its output, dependency file and source."""
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ('-o', '-MT', '-MF', '-MQ'):
            skip = True
            continue
        if arg in ('-c', '-MD', '-MMD') or arg == entry['file']:
            continue
        kept.append(arg)
    return kept


def includers(commands: dict[pathlib.Path, dict], root: pathlib.Path) -> dict[str, pathlib.Path]:
    """Each quoted include spelling to the first source (in path order) that uses it."""
    found: dict[str, pathlib.Path] = {}
    for path in sorted(commands):
        try:
            text = path.read_text(errors='replace')
        except OSError:
            continue
        for line in text.splitlines():
            line = line.strip()
            if line.startswith('#include "'):
                found.setdefault(line.split('"')[1], path)
    return found


def flags_for(header: pathlib.Path, commands: dict[pathlib.Path, dict], fallback: dict,
              included_by: dict[str, pathlib.Path], root: pathlib.Path) -> dict:
    """The command of the header's own source, else of a source that includes
    it (a header-only helper takes its user's include folders), else of a
    source in its folder or the nearest folder above it, else the fallback's."""
    own = commands.get(header.with_suffix('.cpp'))
    if own:
        return own
    relative = header.relative_to(root)
    for spelling in ['/'.join(relative.parts[index:]) for index in range(len(relative.parts))]:
        user = included_by.get(spelling)
        if user is not None and user.parent.is_relative_to(root / relative.parts[0]):
            return commands[user]
    for folder in [header.parent, *header.parent.parents]:
        beside = [path for path in commands if path.parent == folder]
        if beside:
            return commands[min(beside)]
        if folder.name in FOLDERS:
            break
    return fallback


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('database', type=pathlib.Path)
    parser.add_argument('--root', type=pathlib.Path, required=True)
    parser.add_argument('-j', '--jobs', type=int, default=2)
    parser.add_argument('headers', nargs='*', type=pathlib.Path, help='only these (default: every header)')
    args = parser.parse_intermixed_args(argv)
    root = args.root.resolve()

    entries = json.loads(args.database.read_text())
    commands = {pathlib.Path(e['file']).resolve(): e for e in entries}
    # The test programs of the top layer see every include folder.
    widest = [e for path, e in commands.items() if path.is_relative_to(root / 'tests' / 'app')]
    fallback = widest[0] if widest else entries[0]
    included_by = includers(commands, root)

    headers = ([h.resolve() for h in args.headers] if args.headers
               else sorted(h for folder in FOLDERS for h in (root / folder).rglob('*.h')))

    def compile_alone(header: pathlib.Path) -> tuple[pathlib.Path, int, str]:
        entry = flags_for(header, commands, fallback, included_by, root)
        command = compile_arguments(entry) + ['-fsyntax-only', '-x', 'c++', '-']
        result = subprocess.run(command, cwd=entry['directory'], input=f'#include "{header}"\n',
                                capture_output=True, text=True)
        return header, result.returncode, result.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for header, status, output in pool.map(compile_alone, headers):
            if status != 0:
                failed += 1
                print(f'--- {header.relative_to(root)} does not compile alone:\n{output}', file=sys.stderr)
    print(f'{len(headers) - failed} of {len(headers)} headers compile alone.')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
