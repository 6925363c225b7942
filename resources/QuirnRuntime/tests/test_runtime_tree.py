"""The bundled tree as the build leaves it, and the scratch folders of a request."""

import hashlib
import importlib.util
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from quirn import files  # noqa: E402

RUNTIME = os.environ.get("QUIRN_RUNTIME_DIR", "")


class BundledBytecodeTest(unittest.TestCase):
    def setUp(self):
        if not RUNTIME:
            self.fail("QUIRN_RUNTIME_DIR must name the built runtime")
        minor = "python%d.%d" % sys.version_info[:2]
        self.site = os.path.join(RUNTIME, "python", "lib", minor, "site-packages")

    def test_every_source_has_hash_checked_bytecode_counted_in_the_package_digest(self):
        package = os.path.join(self.site, "quirn")
        sources = sorted(name for name in os.listdir(package) if name.endswith(".py"))
        self.assertIn("cli.py", sources)
        entries = []
        for name in sources:
            source = os.path.join(package, name)
            compiled = importlib.util.cache_from_source(source)
            with open(compiled, "rb") as handle:
                header = handle.read(16)
            # Flags 0b11: validated against the source's hash, never its time.
            self.assertEqual(int.from_bytes(header[4:8], "little"), 3, name)
            with open(source, "rb") as handle:
                self.assertEqual(header[8:16], importlib.util.source_hash(handle.read()), name)
            self.assertFalse(os.stat(compiled).st_mode & (stat.S_IWGRP | stat.S_IWOTH), name)
            entries += [os.path.relpath(source, self.site), os.path.relpath(compiled, self.site)]
        digest = hashlib.sha256()
        for relative in sorted(entries):
            with open(os.path.join(self.site, relative), "rb") as handle:
                data = handle.read()
            digest.update(relative.encode() + b"\0" + str(len(data)).encode() + b"\0" + data)
        with open(os.path.join(RUNTIME, "runtime-manifest.json"), "rb") as handle:
            manifest = json.load(handle)
        self.assertEqual(manifest["quirn"]["wheel_sha256"], digest.hexdigest())


    def test_a_generate_request_loads_none_of_the_heavy_modules(self):
        # Each request starts the runtime afresh: these cost it tens of
        # milliseconds (OpenSSL, inspect and ast, archive modules, re and
        # enum, subprocess and threading).
        heavy = {"dataclasses", "inspect", "ast", "_hashlib", "tempfile", "shutil", "uuid", "platform", "json",
                 "re", "enum", "subprocess", "threading", "signal", "shlex", "locale", "selectors"}
        consumer = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, consumer, True)
        result = subprocess.run(
            [os.path.join(RUNTIME, "python", "bin", "python3"), "-I", "-B", "-X", "importtime", "-m", "quirn.cli",
             "--consumer-config-dir", consumer, "generate", "--request-json", "-"],
            input=b"{}", capture_output=True, timeout=60)
        loaded = {line.rsplit("|", 1)[1].strip() for line in result.stderr.decode().splitlines()
                  if line.startswith("import time:") and "|" in line}
        self.assertIn("quirn.generate", loaded)
        self.assertEqual(loaded & heavy, set())


class ScratchFolderTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root, True)

    def test_made_closed_to_others_in_the_first_usable_root(self):
        missing = os.path.join(self.root, "missing")
        folder = files.make_scratch_folder("quirn-", {"TMPDIR": missing, "TMP": self.root})
        self.assertEqual(os.path.dirname(folder), self.root)
        self.assertTrue(os.path.basename(folder).startswith("quirn-"))
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertNotEqual(folder, files.make_scratch_folder("quirn-", {"TMPDIR": self.root}))

    def test_removal_takes_everything_inside_and_follows_no_link(self):
        outside = os.path.join(self.root, "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "kept.txt"), "w") as handle:
            handle.write("kept")
        folder = files.make_scratch_folder("quirn-", {"TMPDIR": self.root})
        os.makedirs(os.path.join(folder, "a", "b"))
        with open(os.path.join(folder, "a", "b", "answer.txt"), "w") as handle:
            handle.write("answer")
        os.symlink(outside, os.path.join(folder, "a", "to-outside"))
        os.symlink(os.path.join(outside, "kept.txt"), os.path.join(folder, "file-link"))
        files.remove_scratch_folder(folder)
        self.assertFalse(os.path.lexists(folder))
        self.assertEqual(os.listdir(outside), ["kept.txt"])
        files.remove_scratch_folder(folder)  # already gone: nothing to do


if __name__ == "__main__":
    unittest.main()
