"""Assembles the bundled runtime folder from this source folder.

  python3 -I -B build.py --output DIR --repository ROOT [--stamp FILE]

Run it with the interpreter to bundle (Debian's /usr/bin/python3). DIR gets:
  python/                a venv of that interpreter, made with --copies and
                         without pip, with the package "quirn" and its
                         hash-checked bytecode in its site-packages
  licenses/              the interpreter's licence text
  runtime-manifest.json  what was bundled, as the application checks it

Work is redone only where something changed: the venv when the interpreter's
bytes differ from the bundled copy, a package file when its bytes differ, and
the manifest when its text would differ. Only the standard library is used.
"""

import argparse
import hashlib
import json
import os
import platform
import py_compile
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "quirn"
PYTHON_LICENCES = ("/usr/share/doc/python3.{minor}/copyright", "/usr/lib/python3.{minor}/LICENSE.txt")


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for chunk in iter(lambda: source.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def package_files():
    """The package's files, relative to this folder, in a fixed order."""
    found = []
    for folder, subfolders, names in os.walk(os.path.join(SOURCE, PACKAGE)):
        subfolders[:] = sorted(name for name in subfolders if name != "__pycache__")
        for name in names:
            if name.endswith(".py"):
                found.append(os.path.relpath(os.path.join(folder, name), SOURCE))
    return sorted(found)


def package_sha256(site, relative_paths):
    """SHA-256 over every file of the bundled package, its sources and their
    bytecode, in path order: for each, its path relative to site-packages, a
    NUL, its length in decimal, a NUL, then its bytes."""
    digest = hashlib.sha256()
    for relative in sorted(relative_paths + [compiled_path(relative) for relative in relative_paths]):
        with open(os.path.join(site, relative), "rb") as source:
            data = source.read()
        digest.update(relative.encode("utf-8") + b"\0" + str(len(data)).encode("ascii") + b"\0")
        digest.update(data)
    return digest.hexdigest()


def compiled_path(relative):
    """Where the interpreter looks for the bytecode of a package source."""
    folder, name = os.path.split(relative)
    return os.path.join(folder, "__pycache__", "%s.%s.pyc" % (name[:-3], sys.implementation.cache_tag))


def site_packages(output):
    return os.path.join(output, "python", "lib", "python%d.%d" % sys.version_info[:2], "site-packages")


def write_if_changed(path, data, mode=0o644):
    try:
        with open(path, "rb") as existing:
            if existing.read() == data:
                return False
    except FileNotFoundError:
        pass
    folder = os.path.dirname(path)
    descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=".build-")
    try:
        with os.fdopen(descriptor, "wb") as target:
            target.write(data)
            target.flush()
            os.fsync(target.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
    return True


def ensure_venv(output):
    """The venv at output/python, remade when its interpreter is not a copy of
    the running one."""
    venv = os.path.join(output, "python")
    interpreter = os.path.join(venv, "bin", "python3")
    base = os.path.realpath(sys.executable)
    if os.path.isfile(interpreter) and file_sha256(interpreter) == file_sha256(base):
        return interpreter
    if os.path.lexists(venv):
        shutil.rmtree(venv)
    subprocess.run([sys.executable, "-I", "-m", "venv", "--copies", "--without-pip", venv], check=True)
    # Shell activation scripts have no use in a runtime nobody activates.
    for name in os.listdir(os.path.join(venv, "bin")):
        if name.lower().startswith("activate"):
            os.unlink(os.path.join(venv, "bin", name))
    return interpreter


def sync_package(output, relative_paths):
    site = site_packages(output)
    wanted = set(relative_paths)
    target_root = os.path.join(site, PACKAGE)
    if os.path.isdir(target_root):
        for folder, subfolders, names in os.walk(target_root, topdown=False):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.relpath(path, site) not in wanted and not compiled_from(path, site, wanted):
                    os.unlink(path)
            for name in subfolders:
                path = os.path.join(folder, name)
                if not os.listdir(path):
                    os.rmdir(path)
    for relative in relative_paths:
        target = os.path.join(site, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(os.path.join(SOURCE, relative), "rb") as source:
            write_if_changed(target, source.read())
    # Compiled ahead: the runtime runs with -B, which only stops it writing
    # bytecode, and importing from source costs every request its start-up.
    # Checked against the source's hash, not its time, the bytecode stays
    # valid wherever the tree is copied and is never used for changed source.
    for relative in relative_paths:
        compiled = py_compile.compile(os.path.join(site, relative), cfile=os.path.join(site, compiled_path(relative)),
                                      dfile=relative, doraise=True,
                                      invalidation_mode=py_compile.PycInvalidationMode.CHECKED_HASH)
        os.chmod(compiled, 0o644)


def compiled_from(path, site, wanted):
    """Whether `path` is the bytecode of a package file that is still wanted."""
    folder, name = os.path.split(path)
    if os.path.basename(folder) != "__pycache__" or not name.endswith(".pyc"):
        return False
    module = name.split(".", 1)[0] + ".py"
    return os.path.relpath(os.path.join(os.path.dirname(folder), module), site) in wanted


def sync_licences(output):
    folder = os.path.join(output, "licenses")
    os.makedirs(folder, exist_ok=True)
    for pattern in PYTHON_LICENCES:
        path = pattern.format(minor=sys.version_info[1])
        if os.path.isfile(path):
            with open(path, "rb") as source:
                write_if_changed(os.path.join(folder, "python3-" + os.path.basename(path)), source.read())


def source_commit(repository):
    """The commit the build came from; 40 zeros outside a Git checkout."""
    environment = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/"), "LC_ALL": "C"}
    try:
        result = subprocess.run(["git", "-C", repository, "rev-parse", "--verify", "HEAD"],
                                capture_output=True, env=environment, timeout=30)
        commit = result.stdout.decode("ascii", "replace").strip()
    except (OSError, subprocess.SubprocessError):
        return "0" * 40
    return commit if result.returncode == 0 and re.fullmatch(r"[0-9a-f]{40}", commit) else "0" * 40


def manifest(output, interpreter, relative_paths, repository):
    sys.path.insert(0, SOURCE)
    from quirn import VERSION, capabilities, families

    version = platform.python_version()
    release = "".join(str(part) for part in sys.version_info[:3])
    return {
        "schema_version": 2,
        "architecture": os.uname().machine,
        "minimum_macos": "14.0",
        "python": {
            "version": version,
            "executable": "python/bin/python3",
            "source_url": "https://www.python.org/downloads/release/python-%s/" % release,
            "source_sha256": file_sha256(os.path.realpath(interpreter)),
        },
        "quirn": {
            "version": VERSION,
            "source_commit": source_commit(repository),
            "wheel_sha256": package_sha256(site_packages(output), relative_paths),
        },
        "protocol": {
            "generation_schemas": capabilities.GENERATION_SCHEMAS,
            "generation_profile": "generation_native_v1",
            "capability_schema": capabilities.SCHEMA_VERSION,
            "consumer_config_schema": 1,
            "allow_result_schema": 1,
        },
        "capabilities": ["generate", "consumer_config", "allow_json", "generation_capabilities"],
        # Nothing is admitted at build time: admission needs the installed tool.
        "native_clis": [family.record(dict(capabilities.UNVERIFIED)) for family in families.FAMILIES.values()],
        "dependencies": [],
        "licenses_path": "licenses",
    }


def main():
    parser = argparse.ArgumentParser(description="Assemble the bundled Quirn runtime.")
    parser.add_argument("--output", required=True)
    parser.add_argument("--repository", required=True)
    parser.add_argument("--stamp")
    arguments = parser.parse_args()

    output = os.path.abspath(arguments.output)
    os.makedirs(output, exist_ok=True)
    relative_paths = package_files()
    interpreter = ensure_venv(output)
    sync_package(output, relative_paths)
    sync_licences(output)
    document = manifest(output, interpreter, relative_paths, arguments.repository)
    write_if_changed(os.path.join(output, "runtime-manifest.json"),
                     (json.dumps(document, indent=2, sort_keys=True) + "\n").encode("utf-8"))
    if arguments.stamp:
        with open(arguments.stamp, "w") as stamp:
            stamp.write(document["quirn"]["wheel_sha256"] + "\n")


if __name__ == "__main__":
    main()
