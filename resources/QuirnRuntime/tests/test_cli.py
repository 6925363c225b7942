"""The command line's own helpers."""

import subprocess
import time
import unittest

from support import INTERPRETER


class ProcessStartedTest(unittest.TestCase):
    def test_counts_from_when_the_process_began_not_from_when_main_runs(self):
        code = ("import time; loaded = time.monotonic(); from quirn import cli; "
                "print(loaded, cli.process_started())")
        before = time.monotonic()
        printed = subprocess.run([INTERPRETER, "-I", "-B", "-c", code], check=True, capture_output=True,
                                 text=True, timeout=30).stdout
        loaded, started = (float(word) for word in printed.split())
        # The kernel keeps the start in clock ticks (10 ms).
        self.assertGreaterEqual(started, before - 0.02)
        self.assertLessEqual(started, loaded)
