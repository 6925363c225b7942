"""Private files: folders walked without following links, files that must be
ours and closed to everybody else, and atomic replacement.

Everything here works on descriptors, so a folder or file swapped for a link
between a check and its use is refused rather than followed.
"""

import fcntl
import os
import stat

FILE_LIMIT = 65_536
_READ_CHUNK = 8_192
_DIRECTORY_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


class Unsafe(Exception):
    """A folder or file that is not provably ours, or an I/O failure on one."""


def _private(status):
    return status.st_uid == os.geteuid() and stat.S_IMODE(status.st_mode) & 0o077 == 0


def open_folder(path, create=False):
    """A descriptor of the folder at `path`, walked from "/" without following
    any link. The innermost two folders must be ours and closed to others.
    Returns None when a component is missing and `create` is false."""
    if not isinstance(path, str) or not path.startswith("/") or "\0" in path:
        raise Unsafe("folder path")
    names = [name for name in path.split("/") if name]
    if any(name in (".", "..") for name in names):
        raise Unsafe("folder path")
    current = os.open("/", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        for index, name in enumerate(names):
            try:
                following = os.open(name, _DIRECTORY_FLAGS, dir_fd=current)
            except FileNotFoundError:
                if not create:
                    os.close(current)
                    current = -1
                    return None
                try:
                    os.mkdir(name, 0o700, dir_fd=current)
                except FileExistsError:
                    pass
                following = os.open(name, _DIRECTORY_FLAGS, dir_fd=current)
            os.close(current)
            current = following
            if index >= len(names) - 2 and not _private(os.fstat(current)):
                raise Unsafe("folder owner or mode")
        verify_folder(current, path)
        result, current = current, -1
        return result
    except OSError as error:
        raise Unsafe("folder: %s" % error.strerror) from None
    finally:
        if current >= 0:
            os.close(current)


def verify_folder(folder, path):
    """The descriptor still names the folder at `path`."""
    opened = os.fstat(folder)
    try:
        named = os.lstat(path)
    except OSError:
        raise Unsafe("folder moved") from None
    if not stat.S_ISDIR(named.st_mode) or (opened.st_dev, opened.st_ino) != (named.st_dev, named.st_ino):
        raise Unsafe("folder moved")


def open_subfolder(folder, name):
    """The private folder `name` inside an open folder, made when missing."""
    try:
        try:
            os.mkdir(name, 0o700, dir_fd=folder)
        except FileExistsError:
            pass
        descriptor = os.open(name, _DIRECTORY_FLAGS, dir_fd=folder)
    except OSError as error:
        raise Unsafe("state folder: %s" % error.strerror) from None
    if not _private(os.fstat(descriptor)):
        os.close(descriptor)
        raise Unsafe("state folder owner or mode")
    return descriptor


def read_private(folder, name, limit=FILE_LIMIT):
    """The bytes of the file `name` in an open folder, and its identity; None
    when it does not exist. It must be a regular file of ours, closed to
    others, with one link, at most `limit` bytes, unchanged while read."""
    try:
        descriptor = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder)
    except FileNotFoundError:
        return None
    except OSError as error:
        raise Unsafe("open %s: %s" % (name, error.strerror)) from None
    try:
        first = os.fstat(descriptor)
        if not stat.S_ISREG(first.st_mode) or not _private(first) or first.st_nlink != 1 \
                or first.st_size > limit:
            raise Unsafe("file owner, mode, links or size")
        chunks, total = [], 0
        while True:
            chunk = os.read(descriptor, _READ_CHUNK)
            if not chunk:
                break
            total += len(chunk)
            if total > limit:
                raise Unsafe("file grew")
            chunks.append(chunk)
        again = os.fstat(descriptor)
        named = os.stat(name, dir_fd=folder, follow_symlinks=False)
        if (again.st_dev, again.st_ino, again.st_size) != (first.st_dev, first.st_ino, total) \
                or (named.st_dev, named.st_ino) != (first.st_dev, first.st_ino):
            raise Unsafe("file changed while read")
        return b"".join(chunks), (first.st_dev, first.st_ino)
    except OSError as error:
        raise Unsafe("read %s: %s" % (name, error.strerror)) from None
    finally:
        os.close(descriptor)


def replace_private(folder, name, data, expected_identity=None):
    """Writes `data` as the file `name` in an open folder: a fresh 0600
    temporary file, flushed, then renamed over the old one and the folder
    flushed. With `expected_identity`, the file being replaced must still be
    the one read. Returns False when the rename happened but the folder could
    not be flushed (the new file is in place, its durability unknown)."""
    temporary = ".quirn-%s.tmp" % os.urandom(16).hex()
    try:
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                             0o600, dir_fd=folder)
    except OSError as error:
        raise Unsafe("temporary file: %s" % error.strerror) from None
    renamed = False
    try:
        try:
            view = memoryview(data)
            while view:
                written = os.write(descriptor, view)
                if written <= 0:
                    raise Unsafe("short write")
                view = view[written:]
            os.fsync(descriptor)
        finally:
            os.close(descriptor)
        if expected_identity is not None:
            current = os.stat(name, dir_fd=folder, follow_symlinks=False)
            if (current.st_dev, current.st_ino) != expected_identity:
                raise Unsafe("file replaced meanwhile")
        os.rename(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)
        renamed = True
        os.fsync(folder)
        return True
    except OSError as error:
        if renamed:
            return False
        raise Unsafe("write %s: %s" % (name, error.strerror)) from None
    finally:
        if not renamed:
            try:
                os.unlink(temporary, dir_fd=folder)
            except OSError:
                pass


class FolderLock:
    """An exclusive lock on the file `lock` inside a private state folder, so
    two runtimes never interleave a read-modify-write."""

    def __init__(self, state_folder):
        try:
            self._descriptor = os.open("lock", os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                                       dir_fd=state_folder)
        except OSError as error:
            raise Unsafe("lock: %s" % error.strerror) from None

    def __enter__(self):
        try:
            fcntl.flock(self._descriptor, fcntl.LOCK_EX)
        except OSError as error:
            os.close(self._descriptor)
            raise Unsafe("lock: %s" % error.strerror) from None
        return self

    def __exit__(self, *exception):
        os.close(self._descriptor)
        return False


# Where a scratch folder may go, in the order tempfile tries them.
_SCRATCH_ROOTS = ("TMPDIR", "TEMP", "TMP")
_SCRATCH_FALLBACKS = ("/tmp", "/var/tmp", "/usr/tmp")


def make_scratch_folder(prefix, environment=None):
    """A new folder closed to everybody else, in the first temporary folder
    that takes one, as tempfile.mkdtemp makes it. tempfile and shutil would
    bring in archive and random-number modules at every start."""
    environment = os.environ if environment is None else environment
    candidates = [environment[name] for name in _SCRATCH_ROOTS if environment.get(name)]
    candidates += _SCRATCH_FALLBACKS
    for root in candidates:
        for _ in range(16):
            path = os.path.join(os.path.abspath(root), prefix + os.urandom(8).hex())
            try:
                os.mkdir(path, 0o700)
            except FileExistsError:
                continue
            except OSError:
                break
            return path
    raise Unsafe("no temporary folder takes a scratch folder")


def remove_scratch_folder(path):
    """Removes a scratch folder and everything in it, following no link;
    what cannot be removed is left."""
    try:
        for folder, subfolders, names, descriptor in os.fwalk(path, topdown=False):
            for name in names:
                try:
                    os.unlink(name, dir_fd=descriptor)
                except OSError:
                    pass
            for name in subfolders:
                try:
                    os.rmdir(name, dir_fd=descriptor)
                except OSError:
                    # A link to a folder is listed with the folders.
                    try:
                        os.unlink(name, dir_fd=descriptor)
                    except OSError:
                        pass
        os.rmdir(path)
    except OSError:
        pass
