"""SHA-256 of small texts.

hashlib loads OpenSSL, a good part of the runtime's start-up, which every
request pays; the interpreter's own SHA-256 module does for what a request
hashes. Whole executables are hashed with hashlib, once per file identity.
"""

try:
    from _sha256 import sha256
except ImportError:  # an interpreter that keeps it elsewhere
    from hashlib import sha256


def hexdigest(data):
    return sha256(data).hexdigest()
