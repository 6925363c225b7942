"""The consumer configuration: one file per agent tool, written by the
application, naming the tool's executable and the project folders granted to
it. Grants made by "allow" are kept in the same file's "allowed_roots", so the
application reads the very list this runtime enforces."""

import os

from . import files, jsonio
from .record import Record

ROOTS_LIMIT = 512
ROOT_LENGTH_LIMIT = 4_096
STATE_FOLDER = ".quirn"
_KEYS = {"adapter", "allowed_roots", "command", "generation_native", "name", "schema_version"}


class Missing(Exception):
    """The folder or the tool's file does not exist."""


class Invalid(Exception):
    """The folder or file is unsafe, or the document breaks a rule."""


def shell_quote(path):
    return "'" + path.replace("'", "'\"'\"'") + "'"


def command_path(command):
    """The executable a "command" names: exactly one absolute path, quoted the
    way the application quotes it. Never run through a shell."""
    # Exactly what shell_quote writes, so its inverse is the one word a POSIX
    # shell would read from it.
    if len(command) < 2 or command[0] != "'" or command[-1] != "'":
        raise Invalid("command")
    path = command[1:-1].replace("'\"'\"'", "'")
    if not path.startswith("/") or shell_quote(path) != command:
        raise Invalid("command")
    return path


def root_allows(root, project):
    return root == "/" or project == root or project.startswith(root + "/")


class Configuration(Record):
    __slots__ = FIELDS = ("cli", "document", "identity")

    @property
    def executable(self):
        return command_path(self.document["command"])

    @property
    def allowed_roots(self):
        return list(self.document["allowed_roots"])

    def allows(self, project):
        return any(root_allows(root, project) for root in self.document["allowed_roots"])


def validate(data, cli):
    try:
        document = jsonio.loads(jsonio.without_byte_order_mark(data))
    except jsonio.JSONRefused:
        raise Invalid("not JSON") from None
    if not isinstance(document, dict) or set(document) != _KEYS:
        raise Invalid("key set")
    if not jsonio.is_integer(document["schema_version"], 1):
        raise Invalid("schema_version")
    if document["name"] != cli or document["adapter"] != cli or not isinstance(document["command"], str):
        raise Invalid("name, adapter or command")
    command_path(document["command"])
    roots = document["allowed_roots"]
    if not isinstance(roots, list) or len(roots) > ROOTS_LIMIT:
        raise Invalid("allowed_roots")
    for root in roots:
        if not isinstance(root, str) or not root.startswith("/") \
                or len(root.encode("utf-8")) > ROOT_LENGTH_LIMIT:
            raise Invalid("allowed root")
    native = document["generation_native"]
    if not isinstance(native, dict) or set(native) != {"inherit_env", "required_env"} \
            or native["inherit_env"] != [] or native["required_env"] != []:
        raise Invalid("generation_native")
    return document


def _open(directory, create=False):
    try:
        folder = files.open_folder(directory, create=create)
    except files.Unsafe as error:
        raise Invalid(str(error)) from None
    if folder is None:
        raise Missing(directory)
    return folder


def load(directory, cli):
    """The validated configuration of `cli` in `directory`."""
    folder = _open(directory)
    try:
        return _read(folder, directory, cli)
    finally:
        os.close(folder)


def _read(folder, directory, cli):
    try:
        found = files.read_private(folder, cli + ".json")
    except files.Unsafe as error:
        raise Invalid(str(error)) from None
    if found is None:
        raise Missing(cli)
    data, identity = found
    document = validate(data, cli)
    try:
        files.verify_folder(folder, directory)
    except files.Unsafe as error:
        raise Invalid(str(error)) from None
    return Configuration(cli, document, identity)


class GrantLimit(Exception):
    """The file already holds as many roots as it may."""


class DurabilityUnknown(Exception):
    """The grant was written but the folder could not be flushed."""


def add_root(directory, cli, project):
    """Grants `project` to `cli`: returns "already_allowed" when a root covers
    it, otherwise appends it and returns "allowed". Raises Missing, Invalid,
    GrantLimit, or files.Unsafe when the new file could not be written; a
    DurabilityUnknown means it was written but may not have reached disk."""
    folder = _open(directory)
    try:
        state = files.open_subfolder(folder, STATE_FOLDER)
        try:
            with files.FolderLock(state):
                configuration = _read(folder, directory, cli)
                if configuration.allows(project):
                    return "already_allowed"
                document = dict(configuration.document)
                document["allowed_roots"] = configuration.allowed_roots + [project]
                if len(document["allowed_roots"]) > ROOTS_LIMIT:
                    raise GrantLimit()
                if not files.replace_private(folder, cli + ".json", jsonio.dumps(document),
                                             expected_identity=configuration.identity):
                    raise DurabilityUnknown()
                return "allowed"
        finally:
            os.close(state)
    finally:
        os.close(folder)



def state_folder(directory):
    """The runtime's own private folder inside the configuration folder, or
    None when the configuration folder does not exist or is unsafe."""
    try:
        folder = files.open_folder(directory)
    except files.Unsafe:
        return None
    if folder is None:
        return None
    try:
        return files.open_subfolder(folder, STATE_FOLDER)
    except files.Unsafe:
        return None
    finally:
        os.close(folder)
