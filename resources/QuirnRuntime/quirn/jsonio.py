"""Strict JSON reading and the one way replies and files are written."""

import json
import math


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


def loads(data):
    """One JSON document from UTF-8 bytes: no repeated keys, no NaN or
    infinities, no lone surrogates or NUL in strings."""
    try:
        text = bytes(data).decode("utf-8")
        value = json.loads(text, object_pairs_hook=_unique_members, parse_constant=_no_constants)
        _check_text(value)
    except (UnicodeError, ValueError, RecursionError) as error:
        if isinstance(error, JSONRefused):
            raise
        raise JSONRefused(str(error)) from None
    return value


def dumps(value):
    """Compact UTF-8 JSON with sorted keys, the form of every reply and file
    this runtime writes."""
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False,
                      allow_nan=False).encode("utf-8")


def is_integer(value, expected):
    """A JSON number written as a whole number equal to `expected`; true and
    false are not numbers here, and 1.0 is not 1."""
    return type(value) is int and value == expected


def is_number(value):
    return type(value) in (int, float)
