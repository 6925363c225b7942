"""Starting a tool: what reaches it, and a start that fails."""

import os
import select
import shutil
import signal
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from quirn import supervisor  # noqa: E402


class QuietSignals:
    """No stop is ever asked for; the test process keeps its own handlers."""

    def __init__(self):
        self._read, self._write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        self.stop_requested = False
        self.received_at = None

    def watch(self, poller):
        poller.register(self._read, select.POLLIN)

    @property
    def wake_descriptor(self):
        return self._read

    def clear_wakeups(self):
        pass

    def close(self):
        os.close(self._read)
        os.close(self._write)


class SpawnTest(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="quirn-spawn-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.signals = QuietSignals()
        self.addCleanup(self.signals.close)

    def script(self, name, text, mode=0o755):
        path = os.path.join(self.root, name)
        with open(path, "w") as handle:
            handle.write(text)
        os.chmod(path, mode)
        return path

    def test_a_start_that_fails_is_reported_not_run(self):
        shown = self.script("shown", "#!/bin/sh\nexit 0\n")
        cases = {
            "no such program": ([os.path.join(self.root, "missing")], self.root),
            "not executable": ([self.script("plain", "#!/bin/sh\nexit 0\n", mode=0o644)], self.root),
            "no such folder": ([shown], os.path.join(self.root, "gone")),
            "a NUL in an argument": ([shown, "a\0b"], self.root),
        }
        for name, (argv, cwd) in cases.items():
            with self.subTest(name):
                before = set(os.listdir("/proc/self/fd"))
                outcome = supervisor.run(argv, cwd, {"PATH": "/usr/bin:/bin"}, self.signals, input_bytes=b"x")
                self.assertFalse(outcome.started)
                self.assertTrue(outcome.start_error)
                self.assertEqual(set(os.listdir("/proc/self/fd")), before, "a descriptor was left open")

    def test_the_tool_gets_its_folder_its_input_and_nothing_else_of_ours(self):
        folder = os.path.join(self.root, "project")
        os.mkdir(folder)
        leaked = os.open(self.root, os.O_RDONLY)  # inheritable, and still never the tool's
        self.addCleanup(os.close, leaked)
        # The shell reads the signals it was started with; Python, which
        # ignores SIGPIPE itself, reads the rest.
        tool = self.script("tool", """#!/bin/sh
ignored=$(grep '^SigIgn:' /proc/$$/status)
exec /usr/bin/python3 -I -c '
import ctypes, os, sys
def is_open(descriptor):
    try:
        os.fstat(descriptor)
        return True
    except OSError:
        return False
death = ctypes.c_int()
ctypes.CDLL(None).prctl(2, ctypes.byref(death), 0, 0, 0)
print(os.getcwd(), sys.stdin.read(), is_open(%d), os.getsid(0) == os.getpgid(0) != %d, death.value,
      bool(int(sys.argv[1].split()[1], 16) & (1 << 12)), sep="|")
' "$ignored"
""" % (leaked, os.getsid(0)))
        outcome = supervisor.run([tool], folder, {"PATH": "/usr/bin:/bin"}, self.signals, input_bytes=b"typed")
        self.assertTrue(outcome.started, outcome.start_error)
        self.assertEqual(outcome.exit_status, 0, outcome.stderr)
        # In a session of its own, led by its group; SIGKILL when its keeper
        # ends; SIGPIPE not ignored.
        self.assertEqual(outcome.stdout.decode(), "%s|typed|False|True|9|False\n" % folder)

    def test_the_tools_exit_status_is_read_as_it_ended(self):
        cases = {
            "exits 0": ("exit 0", 0),
            "exits 3": ("exit 3", 3),
            "dies of a signal": ("kill -USR1 $$", -signal.SIGUSR1),
            "ends before its own child": ("sleep 30 & exit 4", 4),
        }
        for name, (command, status) in cases.items():
            with self.subTest(name):
                tool = self.script("tool", "#!/bin/sh\n%s\n" % command)
                outcome = supervisor.run([tool], self.root, {"PATH": "/usr/bin:/bin"}, self.signals)
                self.assertTrue(outcome.started, outcome.start_error)
                self.assertEqual(outcome.exit_status, status)
                self.assertTrue(outcome.cleanup_confirmed)


if __name__ == "__main__":
    unittest.main()
