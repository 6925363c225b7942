"""Command line of the runtime:

  quirn.cli --consumer-config-dir DIR generate --request-json -
  quirn.cli --consumer-config-dir DIR allow PROJECT --cli TOOL --yes --json
  quirn.cli --consumer-config-dir DIR generation-capabilities --json [--cli TOOL --executable PATH]

Each command writes one JSON document to standard output. A command line it
cannot read is answered on standard error alone, with exit status 2.
"""

import os
import sys
import time

from . import jsonio, supervisor

# Each command imports what it runs when it runs: the runtime starts for
# every request, and a generate request has no use for the others' modules.

USAGE = "\n".join(line for line in __doc__.splitlines() if "quirn.cli" in line)


class UsageError(Exception):
    pass


def _options(words, flags, valued):
    """Options in any order: `flags` take no value, `valued` take one. The
    first word that is neither is a positional argument."""
    found, positional = {}, []
    index = 0
    while index < len(words):
        word = words[index]
        if word in flags and word not in found:
            found[word] = True
            index += 1
        elif word in valued and word not in found and index + 1 < len(words):
            found[word] = words[index + 1]
            index += 2
        elif not word.startswith("-") or word == "-":
            positional.append(word)
            index += 1
        else:
            raise UsageError("unexpected argument %r" % word)
    return found, positional


def _write(document):
    data = jsonio.dumps(document) + b"\n"
    view = memoryview(data)
    while view:
        try:
            written = os.write(1, view)
        except InterruptedError:
            continue
        except OSError:
            return
        view = view[written:]


def process_started():
    """When this process began, on the monotonic clock. The caller counts a
    request's deadline from when it started the runtime, and on a loaded
    machine the interpreter may spend a good part of a second loading before
    main() runs: counting from there would let the caller's deadline come
    before the runtime's own "timed_out"."""
    now = time.monotonic()
    try:
        with open("/proc/self/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        # The 22nd field, counted from the pid: clock ticks after boot.
        began = int(fields[19]) / os.sysconf("SC_CLK_TCK")
        now, booted = _clocks_together()
        age = booted - began
    except (OSError, ValueError, IndexError):
        return now
    # Anything odd counts from now, as before.
    return now - age if 0.0 <= age <= 30.0 else now


def _clocks_together():
    """The monotonic and boot clocks read as one instant: a loaded machine may
    stop the process between two reads for tens of milliseconds, which would
    move the start by as much. The tightest of a few pairs is taken."""
    best = None
    for _ in range(5):
        before = time.monotonic()
        booted = time.clock_gettime(time.CLOCK_BOOTTIME)
        after = time.monotonic()
        if best is None or after - before < best[0]:
            best = (after - before, (before + after) / 2, booted)
        if after - before < 0.0005:
            break
    return best[1], best[2]


def main(argv=None):
    started = process_started()
    signals = supervisor.Signals()
    words = list(sys.argv[1:] if argv is None else argv)
    environment = dict(os.environ)
    try:
        if len(words) < 3 or words[0] != "--consumer-config-dir" or not words[1].startswith("/"):
            raise UsageError("--consumer-config-dir with an absolute folder comes first")
        consumer_dir, command, rest = words[1], words[2], words[3:]

        if command == "generate":
            found, positional = _options(rest, set(), {"--request-json"})
            if found.get("--request-json") != "-" or positional:
                raise UsageError("generate reads its request from standard input: --request-json -")
            from . import generate
            reply, status = generate.Generation(consumer_dir, environment, signals, started).run()
            if len(jsonio.dumps(reply)) > generate.REPLY_LIMIT:
                raise AssertionError("reply over its limit")
            _write(reply)
            return status

        if command == "allow":
            found, positional = _options(rest, {"--yes", "--json"}, {"--cli"})
            if len(positional) != 1 or "--cli" not in found or "--json" not in found:
                raise UsageError("allow PROJECT --cli TOOL --yes --json")
            from . import allow
            reply, status = allow.run(consumer_dir, found["--cli"], positional[0], "--yes" in found, signals)
            _write(reply)
            return status

        if command == "generation-capabilities":
            found, positional = _options(rest, {"--json"}, {"--cli", "--executable"})
            if positional or "--json" not in found or ("--cli" in found) != ("--executable" in found):
                raise UsageError("generation-capabilities --json [--cli TOOL --executable PATH]")
            from . import capabilities, families
            cli = found.get("--cli")
            if cli is not None and cli not in families.FAMILIES:
                raise UsageError("unknown tool %r" % cli)
            reply = capabilities.run(consumer_dir, environment, signals, started, cli, found.get("--executable"))
            if reply is None:
                return 143
            _write(reply)
            return 0

        raise UsageError("unknown command %r" % command)
    except UsageError as error:
        sys.stderr.write("quirn: %s\nusage:\n%s\n" % (error, USAGE))
        return 2


if __name__ == "__main__":
    status = main()
    # Answered: a stop from now on must not end the runtime by a signal.
    supervisor.Signals.block()
    # Everything is written and closed. The interpreter's own teardown would
    # only add its milliseconds to every request.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)
