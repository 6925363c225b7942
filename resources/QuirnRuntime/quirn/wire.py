"""The generation request: its rules, its canonical form and its digests.

The application builds the request and checks the same rules before sending
it; the digests echoed in the reply let it prove the reply answers exactly
what it sent, so the canonical form here must match its own byte for byte.
"""

import math

from . import digest, jsonio
from .record import Record

INSTRUCTIONS_LIMIT = 65_536
INPUT_LIMIT = 262_144
MODEL_LIMIT = 1_048_576
REQUEST_LIMIT = 1_048_576  # the request line, without a final line break
PROJECT_PATH_LIMIT = 4_096
OUTPUT_LIMIT = 131_072
MINIMUM_TIMEOUT = 1.0
MAXIMUM_TIMEOUT = 1800.0

FAMILIES = ("codex", "claude", "agy", "grok")

_BLANK = frozenset(
    list(range(0x09, 0x0E)) + list(range(0x1C, 0x21)) + [0x85, 0xA0, 0x1680]
    + list(range(0x2000, 0x200B)) + [0x2028, 0x2029, 0x202F, 0x205F, 0x3000])
# Checked by hand rather than with re, which the runtime would load for
# every request only for these.
_DIGITS = frozenset("0123456789")
_HEX_DIGITS = frozenset("0123456789abcdef")
_LETTERS_AND_DIGITS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
_MODEL_CHARACTERS = _LETTERS_AND_DIGITS | frozenset("._-")
_REQUEST_ID_GROUPS = [8, 4, 4, 4, 12]


def _only(text, characters):
    return all(character in characters for character in text)


def valid_request_id(text):
    """A UUID in lowercase hexadecimal: 8-4-4-4-12 digits."""
    groups = text.split("-")
    return [len(group) for group in groups] == _REQUEST_ID_GROUPS \
        and all(_only(group, _HEX_DIGITS) for group in groups)


def valid_claude_model(text):
    """claude-opus, claude-sonnet or claude-haiku, then two or more groups of
    decimal digits, each after a hyphen."""
    for name in ("opus", "sonnet", "haiku"):
        prefix = "claude-" + name + "-"
        if text.startswith(prefix):
            groups = text[len(prefix):].split("-")
            return len(groups) >= 2 and all(group and _only(group, _DIGITS) for group in groups)
    return False


_KEYS_BY_SCHEMA = {
    1: {"schema_version", "request_id", "cli", "model", "instructions", "input", "timeout_seconds"},
    2: {"schema_version", "request_id", "cli", "model", "instructions", "input", "timeout_seconds",
        "execution_mode", "project_dir"},
    3: {"schema_version", "request_id", "cli", "model_selection", "instructions", "input",
        "timeout_seconds", "execution_mode", "project_dir"},
}


class RequestRefused(ValueError):
    """The request breaks a rule of the protocol."""


def utf8_length(text):
    return len(text.encode("utf-8"))


def valid_text(text, limit):
    """Not blank, no NUL, at most `limit` UTF-8 bytes."""
    if not isinstance(text, str) or "\0" in text:
        return False
    try:
        if utf8_length(text) > limit:
            return False
    except UnicodeError:
        return False
    return any(ord(character) not in _BLANK for character in text)


def canonical_project_path(path):
    if not isinstance(path, str) or not path.startswith("/") or "\0" in path:
        return False
    try:
        if utf8_length(path) > PROJECT_PATH_LIMIT:
            return False
    except UnicodeError:
        return False
    if path == "/":
        return True
    return all(piece not in ("", ".", "..") for piece in path[1:].split("/"))


def valid_model_identifier(identifier):
    """1 to 128 ASCII letters, digits, dots, underscores and hyphens, the
    first a letter or digit."""
    return isinstance(identifier, str) and 1 <= len(identifier) <= 128 and identifier[0] in _LETTERS_AND_DIGITS \
        and _only(identifier, _MODEL_CHARACTERS)


def valid_explicit_model(identifier):
    return identifier != "auto" and valid_model_identifier(identifier)


def quote(text):
    """A JSON string with only the quotation mark, the backslash and control
    characters below U+0020 escaped; everything else is its own UTF-8."""
    return jsonio.quote(text) if jsonio.quote is not None else _quote(text)


def _quote(text):
    pieces = ['"']
    for character in text:
        code = ord(character)
        if character == '"':
            pieces.append('\\"')
        elif character == "\\":
            pieces.append("\\\\")
        elif code < 0x20:
            pieces.append({0x08: "\\b", 0x09: "\\t", 0x0A: "\\n", 0x0C: "\\f", 0x0D: "\\r"}.get(
                code, "\\u%04x" % code))
        else:
            pieces.append(character)
    pieces.append('"')
    return "".join(pieces)


def sha256(data):
    return digest.hexdigest(data)


class ModelSelection(Record):
    """The structured model choice of a schema-3 request: its kind is
    "explicit" or "native_default"."""
    __slots__ = FIELDS = ("kind", "identifier")
    DEFAULTS = {"identifier": ""}

    def canonical(self):
        if self.kind == "native_default":
            return '{"kind":"native_default"}'
        return '{"id":' + quote(self.identifier) + ',"kind":"explicit"}'

    def wire(self):
        if self.kind == "native_default":
            return {"kind": "native_default"}
        return {"id": self.identifier, "kind": "explicit"}


def read_model_selection(value):
    if not isinstance(value, dict) or not isinstance(value.get("kind"), str):
        raise RequestRefused("model selection")
    if value["kind"] == "native_default" and set(value) == {"kind"}:
        return ModelSelection("native_default")
    if value["kind"] == "explicit" and set(value) == {"id", "kind"} and valid_explicit_model(value["id"]):
        return ModelSelection("explicit", value["id"])
    raise RequestRefused("model selection")


class GenerationRequest(Record):
    __slots__ = FIELDS = ("schema_version", "request_id", "cli", "model", "instructions", "input",
                          "timeout_seconds", "execution_mode", "project_dir", "model_selection")
    DEFAULTS = {"execution_mode": None, "project_dir": None, "model_selection": None}

    @property
    def timeout_ms(self):
        return math.ceil(self.timeout_seconds * 1000.0)

    @property
    def expected_model(self):
        """The model the reply must name, none with the native default."""
        if self.model_selection is not None and self.model_selection.kind == "native_default":
            return None
        return self.model

    def canonical_data(self):
        members = ['"cli":' + quote(self.cli)]
        if self.execution_mode is not None:
            members.append('"execution_mode":' + quote(self.execution_mode))
        members.append('"input":' + quote(self.input))
        members.append('"instructions":' + quote(self.instructions))
        if self.model_selection is not None:
            members.append('"model_selection":' + self.model_selection.canonical())
        else:
            members.append('"model":' + quote(self.model))
        if self.project_dir is not None:
            members.append('"project_dir":' + quote(self.project_dir))
        members.append('"schema_version":%d' % self.schema_version)
        members.append('"timeout_ms":%d' % self.timeout_ms)
        return ("{" + ",".join(members) + "}").encode("utf-8")

    def digests(self):
        """request_sha256, instructions_sha256 and input_sha256."""
        return {
            "request_sha256": sha256(self.canonical_data()),
            "instructions_sha256": sha256(self.instructions.encode("utf-8")),
            "input_sha256": sha256(self.input.encode("utf-8")),
        }


def schema_hint(document):
    """The schema a refused request claimed, for the shape of its reply."""
    if isinstance(document, dict) and type(document.get("schema_version")) is int \
            and document["schema_version"] in _KEYS_BY_SCHEMA:
        return document["schema_version"]
    return 2


def read_request(document):
    if not isinstance(document, dict):
        raise RequestRefused("not an object")
    schema = document.get("schema_version")
    if type(schema) is not int or schema not in _KEYS_BY_SCHEMA or set(document) != _KEYS_BY_SCHEMA[schema]:
        raise RequestRefused("schema or key set")
    request_id = document["request_id"]
    cli = document["cli"]
    if not isinstance(request_id, str) or not valid_request_id(request_id) or not isinstance(cli, str):
        raise RequestRefused("identity")
    instructions, text = document["instructions"], document["input"]
    if not valid_text(instructions, INSTRUCTIONS_LIMIT) or not valid_text(text, INPUT_LIMIT):
        raise RequestRefused("texts")
    timeout = document["timeout_seconds"]
    if not jsonio.is_number(timeout) or not MINIMUM_TIMEOUT <= timeout <= MAXIMUM_TIMEOUT:
        raise RequestRefused("timeout")

    selection = None
    if schema == 3:
        selection = read_model_selection(document["model_selection"])
        model = selection.identifier
        if selection.kind == "native_default":
            if cli not in ("agy", "grok"):
                raise RequestRefused("native default for this tool")
        elif cli not in ("codex", "claude"):
            raise RequestRefused("explicit model for this tool")
    else:
        model = document["model"]
        if not (cli == "codex" or (cli == "claude" and schema == 2)):
            raise RequestRefused("tool at this schema")
        if model == "auto" or not valid_text(model, MODEL_LIMIT):
            raise RequestRefused("model")
    if cli == "claude":
        if selection is not None:
            if not model.startswith("claude-") or not any("0" <= c <= "9" for c in model):
                raise RequestRefused("claude model")
        elif not valid_claude_model(model):
            raise RequestRefused("claude model")

    execution_mode = project_dir = None
    if schema >= 2:
        execution_mode, project_dir = document["execution_mode"], document["project_dir"]
        if execution_mode != "native" or not canonical_project_path(project_dir):
            raise RequestRefused("execution mode or project folder")

    return GenerationRequest(
        schema_version=schema, request_id=request_id, cli=cli, model=model, instructions=instructions,
        input=text, timeout_seconds=float(timeout), execution_mode=execution_mode, project_dir=project_dir,
        model_selection=selection)
