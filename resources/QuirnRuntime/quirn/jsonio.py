"""Strict JSON reading and the one way replies and files are written."""

import math

# The json package loads re, enum and its own Python modules, a good part of
# the runtime's start-up, which every request pays; its C core, which it
# drives the same way for documents like these, does the work alone.
try:
    from _json import encode_basestring as _c_quote
    from _json import make_encoder as _c_make_encoder
    from _json import make_scanner as _c_make_scanner
except ImportError:  # an interpreter without it
    _c_make_scanner = _c_quote = None

# A JSON string with only the quotation mark, the backslash and control
# characters below U+0020 escaped (\b \t \n \f \r, the others as \u00xx);
# everything else is its own character. None without the C core.
quote = _c_quote


class JSONRefused(ValueError):
    """The bytes are not one JSON document this runtime accepts."""


def _unique_members(pairs):
    members = {}
    for key, value in pairs:
        if key in members:
            raise JSONRefused("repeated key")
        members[key] = value
    return members


def _no_constants(name):
    raise JSONRefused("non-finite number " + name)


def _check_text(value):
    # Lone surrogates decode from \ud800 escapes but have no UTF-8 form, and
    # NUL cuts texts short wherever they go next.
    if isinstance(value, str):
        if "\0" in value:
            raise JSONRefused("NUL in a string")
        value.encode("utf-8")
    elif isinstance(value, dict):
        for key, member in value.items():
            _check_text(key)
            _check_text(member)
    elif isinstance(value, list):
        for element in value:
            _check_text(element)
    elif isinstance(value, float) and not math.isfinite(value):
        raise JSONRefused("non-finite number")


class _Reading:
    """What the C scanner reads its settings from, as json.loads sets them."""
    strict = True
    object_hook = None
    object_pairs_hook = staticmethod(_unique_members)
    parse_float = float
    parse_int = int
    parse_constant = staticmethod(_no_constants)


_WHITESPACE = " \t\n\r"
_BYTE_ORDER_MARK = b"\xef\xbb\xbf"


def _c_loads(text):
    # Only the JSON white space may come before and after the one value.
    start = len(text) - len(text.lstrip(_WHITESPACE))
    try:
        value, end = _c_make_scanner(_Reading)(text, start)
    except StopIteration:
        raise JSONRefused("no value") from None
    except (JSONRefused, RecursionError):
        raise
    except Exception:
        # The C core names a fault with the json package's own exception,
        # which it finds only once the package is loaded: a document this
        # broken is read again by the package, which names it.
        return _json_loads(text)
    if text[end:].strip(_WHITESPACE):
        raise JSONRefused("extra data")
    return value


def _c_dumps(value):
    def refuse(member):
        raise TypeError("%s is not JSON" % type(member).__name__)
    if isinstance(value, str):
        return _c_quote(value)
    # The markers refuse a document that contains itself.
    return "".join(_c_make_encoder({}, refuse, _c_quote, None, ":", ",", True, False, False)(value, 0))


def _json_loads(text):
    import json
    return json.loads(text, object_pairs_hook=_unique_members, parse_constant=_no_constants)


def _json_dumps(value):
    import json
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False)


_read, _write = (_c_loads, _c_dumps) if _c_make_scanner is not None else (_json_loads, _json_dumps)


def without_byte_order_mark(data):
    """A document file's bytes without the one UTF-8 byte-order mark that an
    editor may put before its text, as the application reads the same file.
    Requests and replies are not files: a mark there is refused."""
    data = bytes(data)
    return data[len(_BYTE_ORDER_MARK):] if data.startswith(_BYTE_ORDER_MARK) else data


def loads(data):
    """One JSON document from UTF-8 bytes: no repeated keys, no NaN or
    infinities, no lone surrogates or NUL in strings."""
    try:
        text = bytes(data).decode("utf-8")
        value = _read(text)
        _check_text(value)
    except (UnicodeError, ValueError, RecursionError) as error:
        if isinstance(error, JSONRefused):
            raise
        raise JSONRefused(str(error)) from None
    return value


def dumps(value):
    """Compact UTF-8 JSON with sorted keys, the form of every reply and file
    this runtime writes."""
    return _write(value).encode("utf-8")


def is_integer(value, expected):
    """A JSON number written as a whole number equal to `expected`; true and
    false are not numbers here, and 1.0 is not 1."""
    return type(value) is int and value == expected


def is_number(value):
    return type(value) in (int, float)
