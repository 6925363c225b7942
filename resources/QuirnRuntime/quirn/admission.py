"""Admission: which executable of a family this runtime vouches for.

An executable is admitted when it is a regular file this user may run and it
answers "--version" with a version number. The admission records the file's
SHA-256, the version, and the digest of that answer as evidence. Digests and
answers are cached by the file's identity (device, inode, size, mode and both
times), so an unchanged tool is hashed and asked once; any change to the file
changes its identity and the cache entry no longer applies.
"""

import os
import stat
import time

from . import consumer, digest, families, files, jsonio, supervisor
from .record import Record

VERSION_PATTERN = rb"\d+\.\d+(\.\d+)?"
PROBE_TIMEOUT = 3.0
# Lengthens the version check for a run that sets it (tests on a loaded
# machine); the application never sets it for the runtime it bundles.
PROBE_TIMEOUT_VARIABLE = "QUIRN_VERSION_PROBE_TIMEOUT"
_CACHE_FILE = "admissions.json"
_CACHE_ENTRIES = 32
_HASH_CHUNK = 1 << 20


class Missing(Exception):
    """No file at that path."""


class NotExecutable(Exception):
    """Something is there, but not a regular file this user may run."""


class Admission(Record):
    # executable: the resolved path; version: present when admitted.
    __slots__ = FIELDS = ("executable", "identity", "sha256", "version", "evidence_sha256")
    DEFAULTS = {"version": None, "evidence_sha256": None}

    @property
    def verified(self):
        return self.version is not None


def _identity(status):
    return [status.st_dev, status.st_ino, status.st_size, status.st_mode, status.st_mtime_ns, status.st_ctime_ns]


def inspect(path):
    """The resolved path of a runnable regular file, and its identity."""
    resolved = os.path.realpath(path)
    try:
        status = os.stat(resolved)
    except (FileNotFoundError, NotADirectoryError):
        raise Missing(path) from None
    except OSError:
        raise NotExecutable(path) from None
    if not stat.S_ISREG(status.st_mode) or not os.access(resolved, os.X_OK):
        raise NotExecutable(path)
    return resolved, _identity(status)


def _digest(path, identity):
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        raise NotExecutable(path) from None
    try:
        if _identity(os.fstat(descriptor)) != identity:
            raise NotExecutable(path)
        # Executables are large: OpenSSL's hashing is worth its loading here.
        import hashlib
        hashed = hashlib.sha256()
        while True:
            chunk = os.read(descriptor, _HASH_CHUNK)
            if not chunk:
                break
            hashed.update(chunk)
        if _identity(os.fstat(descriptor)) != identity:
            raise NotExecutable(path)
        return hashed.hexdigest()
    finally:
        os.close(descriptor)


class Cache:
    """Digests and version answers by file identity, in the runtime's state
    folder inside the consumer configuration folder; without that folder
    nothing is kept and everything is computed afresh."""

    def __init__(self, directory):
        self._state = consumer.state_folder(directory) if directory else None
        self._entries = self._load()

    def close(self):
        if self._state is not None:
            os.close(self._state)
            self._state = None

    def _load(self):
        if self._state is None:
            return []
        try:
            found = files.read_private(self._state, _CACHE_FILE, limit=1 << 20)
            document = jsonio.loads(found[0]) if found else {}
        except (files.Unsafe, jsonio.JSONRefused):
            return []
        entries = document.get("entries") if isinstance(document, dict) else None
        return [entry for entry in entries if isinstance(entry, dict)] if isinstance(entries, list) else []

    def find(self, path, identity):
        for entry in self._entries:
            if entry.get("path") == path and entry.get("identity") == identity:
                return entry
        return None

    def store(self, entry):
        self._entries = [old for old in self._entries if old.get("path") != entry["path"]] + [entry]
        self._entries = self._entries[-_CACHE_ENTRIES:]
        if self._state is None:
            return
        try:
            with files.FolderLock(self._state):
                files.replace_private(self._state, _CACHE_FILE, jsonio.dumps({"entries": self._entries}))
        except files.Unsafe:
            pass


def digest_of(path, cache):
    """The resolved path and SHA-256 of a runnable file."""
    resolved, identity = inspect(path)
    entry = cache.find(resolved, identity)
    if entry is not None and isinstance(entry.get("sha256"), str):
        return resolved, entry["sha256"]
    executable_digest = _digest(resolved, identity)
    cache.store({"path": resolved, "identity": identity, "sha256": executable_digest, "version": None,
                 "evidence_sha256": None})
    return resolved, executable_digest


def probe_timeout(environment):
    """How long the version check may take: PROBE_TIMEOUT, or the longer
    bound in seconds the environment sets."""
    try:
        longer = float(environment.get(PROBE_TIMEOUT_VARIABLE, ""))
    except ValueError:
        return PROBE_TIMEOUT
    return longer if PROBE_TIMEOUT < longer < float("inf") else PROBE_TIMEOUT


def admit(path, environment, signals, cache, deadline=None):
    """The admission of the executable at `path`; raises Missing or
    NotExecutable. Not verified when it does not answer with a version."""
    resolved, identity = inspect(path)
    entry = cache.find(resolved, identity)
    if entry is not None and isinstance(entry.get("version"), str):
        return Admission(resolved, identity, entry["sha256"], entry["version"], entry["evidence_sha256"])
    executable_digest = entry["sha256"] if entry is not None and isinstance(entry.get("sha256"), str) \
        else _digest(resolved, identity)

    probe_deadline = time.monotonic() + probe_timeout(environment)
    if deadline is not None:
        probe_deadline = min(probe_deadline, deadline)
    version = evidence = None
    if time.monotonic() < probe_deadline:
        outcome = supervisor.run([resolved, "--version"], cwd="/",
                                 env=families.tool_environment(environment, path), signals=signals,
                                 deadline=probe_deadline, stdout_limit=4096, stderr_limit=4096)
        # Asked once per file identity: re is loaded only for it.
        import re
        match = re.search(VERSION_PATTERN, outcome.stdout)
        if outcome.exit_status == 0 and not outcome.stdout_overflow and match is not None:
            version = match.group(0).decode("ascii")
            evidence = digest.hexdigest(outcome.stdout)
    # A file replaced while it was asked proves nothing about the new one.
    if inspect(path) != (resolved, identity):
        raise NotExecutable(path)
    if version is not None or entry is None:
        cache.store({"path": resolved, "identity": identity, "sha256": executable_digest, "version": version,
                     "evidence_sha256": evidence})
    return Admission(resolved, identity, executable_digest, version, evidence)
