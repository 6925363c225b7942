"""Plain value records.

The runtime starts for every request, so what it imports is paid each time:
dataclasses alone pulls in inspect, ast and dis. A record here is a class
naming its fields; it is built by position or keyword, compared and shown
by value, and cannot be changed after it is made.
"""


class Record:
    __slots__ = ()
    # Fields in order; the trailing ones may have defaults.
    FIELDS = ()
    DEFAULTS = {}

    def __init__(self, *values, **named):
        fields = type(self).FIELDS
        if len(values) > len(fields):
            raise TypeError("%s takes %d values" % (type(self).__name__, len(fields)))
        given = dict(zip(fields, values))
        for name, value in named.items():
            if name not in fields or name in given:
                raise TypeError("%s: unexpected or repeated %r" % (type(self).__name__, name))
            given[name] = value
        for name in fields:
            if name in given:
                value = given[name]
            elif name in type(self).DEFAULTS:
                value = type(self).DEFAULTS[name]
            else:
                raise TypeError("%s: %r missing" % (type(self).__name__, name))
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        raise AttributeError("%s is read-only" % type(self).__name__)

    def _values(self):
        return tuple(getattr(self, name) for name in type(self).FIELDS)

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return self._values() == other._values()

    def __hash__(self):
        return hash(self._values())

    def __repr__(self):
        return "%s(%s)" % (type(self).__name__,
                           ", ".join("%s=%r" % (name, getattr(self, name)) for name in type(self).FIELDS))
