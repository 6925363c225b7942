#!/usr/bin/env python3
"""Refuses a name that two files of one unity batch both define in their
SCRIVLET_FILE_LOCAL namespace.

Files of src/ bring their file-local namespace into scope with a using
directive, so within a batch a call could bind to a neighbour's helper of the
same name when overload resolution prefers it. Two such names never compile
into one batch: rename one of them.

    check_file_local_names.py <CMakeFiles/<target>.dir/Unity>
"""
import pathlib
import re
import subprocess
import sys

UNIQUE = re.compile(r'\bunity_([0-9a-f]{32})::([A-Za-z_][A-Za-z0-9_]*)')
SOURCE = re.compile(r'^#define SCRIVLET_FILE_LOCAL unity_([0-9a-f]{32})\s*\n#include "([^"]+)"', re.M)


def main(folder: pathlib.Path) -> int:
    status = 0
    for obj in sorted(folder.glob('unity_*.o')):
        files = dict(SOURCE.findall(obj.with_suffix('').read_text()))
        symbols = subprocess.run(['nm', '-C', '--defined-only', str(obj)], check=True,
                                 capture_output=True, text=True).stdout
        owners: dict[str, set[str]] = {}
        for line in symbols.splitlines():
            for unique, name in UNIQUE.findall(line):
                owners.setdefault(name, set()).add(unique)
        for name, uniques in sorted(owners.items()):
            if len(uniques) > 1:
                places = ', '.join(sorted(files.get(u, u) for u in uniques))
                print(f'error: file-local name "{name}" is defined by more than one file of a '
                      f'batch; rename it in all but one: {places}', file=sys.stderr)
                status = 1
    return status


if __name__ == '__main__':
    sys.exit(main(pathlib.Path(sys.argv[1])))
