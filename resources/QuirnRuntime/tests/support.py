"""What the runtime's tests share: a private sandbox (home, consumer
configuration folder, tool folder, project), fake agent tools, and the
built runtime run over its command line."""

import hashlib
import json
import math
import os
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest
import uuid

RUNTIME = os.environ.get("QUIRN_RUNTIME_DIR", "")
INTERPRETER = os.path.join(RUNTIME, "python", "bin", "python3")
FIXTURES = os.environ.get("SCRIVLET_TEST_FIXTURES", "")
FAKE_AGENT = os.path.join(FIXTURES, "fake-agent")

# A bound on any one run, far above what each test needs: a runtime that
# hangs fails the test instead of the whole suite.
RUN_BOUND = 30
REPLY_KEYS = {"schema_version", "request_id", "status", "output", "truncated", "error", "duration_ms",
              "request_sha256", "instructions_sha256", "input_sha256", "execution", "warnings"}


def shell_quote(path):
    return "'" + path.replace("'", "'\"'\"'") + "'"


def canonical(request):
    """The request's canonical form, written independently of the runtime:
    sorted keys, no request identifier, the timeout in milliseconds."""
    form = {key: value for key, value in request.items() if key not in ("request_id", "timeout_seconds")}
    form["timeout_ms"] = math.ceil(request["timeout_seconds"] * 1000.0)
    return json.dumps(form, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def process_ends(pid, bound=5.0):
    """Whether the process is gone, or goes within `bound` seconds."""
    try:
        descriptor = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        return bool(select.select([descriptor], [], [], bound)[0])
    finally:
        os.close(descriptor)


def group_members(group):
    """The live processes of a process group, from /proc; a zombie is no
    longer alive."""
    members = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as status:
                # "pid (name) state ppid pgrp ...": the name may hold spaces.
                fields = status.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and fields[0] not in (b"Z", b"X"):
            members.append(int(name))
    return members


def group_ends(group, bound):
    """Whether nothing of the process group is alive within `bound` seconds."""
    deadline = time.monotonic() + bound
    for member in group_members(group):
        if not process_ends(member, max(0.0, deadline - time.monotonic())):
            return False
    return not group_members(group)


class Sandbox:
    def __init__(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="quirn-test-"))
        os.chmod(self.root, 0o700)
        self.home = self._folder("home")
        self.config = self._folder("home", "Quirn", "cli_clients")
        self.bin = self._folder("bin")
        self.project = self._folder("project")
        self.records = self._folder("records")

    def _folder(self, *names):
        path = os.path.join(self.root, *names)
        os.makedirs(path, mode=0o700, exist_ok=True)
        for depth in range(1, len(names) + 1):
            os.chmod(os.path.join(self.root, *names[:depth]), 0o700)
        return path

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.root, *names)

    def tool(self, family, *options, name=None, before=None):
        """An executable named after the family that runs the fake agent with
        `options`; returns its path. `before` runs first in the tool's shell,
        but not for its version check."""
        path = os.path.join(self.bin, name or family)
        words = " ".join(shell_quote(word) for word in ("--family", family) + options)
        with open(path, "w") as script:
            script.write("#!/bin/sh\n")
            if before:
                script.write('case " $* " in *" --version "*) ;; *) %s ;; esac\n' % before)
            script.write('exec %s %s -- "$@"\n' % (shell_quote(FAKE_AGENT), words))
        os.chmod(path, 0o755)
        return path

    def configure(self, family, executable, roots=(), mode=0o600, document=None):
        """The consumer configuration file of `family`, as the application writes it."""
        if document is None:
            document = {"adapter": family, "allowed_roots": list(roots), "command": shell_quote(executable),
                        "generation_native": {"inherit_env": [], "required_env": []}, "name": family,
                        "schema_version": 1}
        path = os.path.join(self.config, family + ".json")
        data = document if isinstance(document, bytes) else json.dumps(document, sort_keys=True,
                                                                       separators=(",", ":")).encode()
        with open(path, "wb") as target:
            target.write(data)
        os.chmod(path, mode)
        return path

    def environment(self, **extra):
        environment = {"HOME": self.home, "USER": "tester", "PATH": "/usr/bin:/bin:/usr/sbin:/sbin",
                       "TERM": "dumb", "NO_COLOR": "1", "TMPDIR": self.root}
        environment.update(extra)
        return environment

    def command(self, *words):
        return [INTERPRETER, "-I", "-B", "-m", "quirn.cli", "--consumer-config-dir", self.config] + list(words)

    def run(self, *words, input_bytes=b"", pass_fds=(), **extra):
        process = self.start(*words, pass_fds=pass_fds, **extra)
        try:
            stdout, stderr = process.communicate(input_bytes, timeout=RUN_BOUND)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)

    def start(self, *words, pass_fds=(), **extra):
        """The runtime as the application starts it: SIGTERM and SIGINT
        blocked, for the runtime to unblock once its handler is in place."""
        previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
        try:
            return subprocess.Popen(self.command(*words), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=self.environment(**extra), cwd=self.root,
                                    pass_fds=pass_fds)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, previous)

    def wait_for_handler(self, process):
        """Blocks until the runtime catches SIGTERM, so a signal sent next is
        its to answer rather than the end of an interpreter still starting."""
        bound = time.monotonic() + RUN_BOUND
        while time.monotonic() < bound:
            with open("/proc/%d/status" % process.pid) as status:
                caught = next(line for line in status if line.startswith("SigCgt:"))
            if int(caught.split()[1], 16) & (1 << (signal.SIGTERM - 1)):
                return
            time.sleep(0.01)
        raise AssertionError("the runtime never caught SIGTERM")

    def wait_for_file(self, path, process):
        """Blocks until the file exists (a tool wrote it) or the process ended."""
        bound = time.monotonic() + RUN_BOUND
        while not os.path.exists(path):
            if process.poll() is not None or time.monotonic() > bound:
                raise AssertionError("%s was never written" % path)
            time.sleep(0.01)
        with open(path) as written:
            while not written.read().endswith("\n"):
                written.seek(0)
                time.sleep(0.01)


def request(cli="claude", project="/", **changes):
    """A valid request as the application sends it, schema 2 or 3."""
    document = {"schema_version": 2, "request_id": str(uuid.uuid4()), "cli": cli,
                "model": {"claude": "claude-sonnet-4-5", "codex": "gpt-6.1-sol"}.get(cli, ""),
                "instructions": "Rewrite the prompt to be specific.", "input": "fix the bug",
                "timeout_seconds": 30.0, "execution_mode": "native", "project_dir": project}
    if cli in ("grok", "agy"):
        del document["model"]
        document["schema_version"] = 3
        document["model_selection"] = {"kind": "native_default"}
    document.update(changes)
    return document


def encode(document):
    return json.dumps(document, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


class RuntimeTest(unittest.TestCase):
    def setUp(self):
        if not os.path.isfile(INTERPRETER) or not os.path.isfile(FAKE_AGENT):
            self.fail("QUIRN_RUNTIME_DIR and SCRIVLET_TEST_FIXTURES must name the built runtime and the fixtures")
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def generate(self, document, pass_fds=(), **extra):
        data = document if isinstance(document, bytes) else encode(document)
        result = self.sandbox.run("generate", "--request-json", "-", input_bytes=data, pass_fds=pass_fds, **extra)
        return self.reply(result), result.returncode

    def reply(self, result):
        self.assertTrue(result.stdout.endswith(b"\n"), result.stderr.decode(errors="replace"))
        self.assertLessEqual(len(result.stdout), 1_048_576)
        return json.loads(result.stdout)

    def assertGenerationReply(self, reply, document, status, exit_status, actual_exit):
        """The reply's shape, echo and status pairing, as the application checks them."""
        self.assertEqual(set(reply), REPLY_KEYS)
        self.assertEqual((reply["status"], actual_exit), (status, exit_status))
        self.assertEqual(reply["schema_version"], document["schema_version"])
        self.assertEqual(reply["request_id"], document["request_id"])
        self.assertEqual(reply["request_sha256"], sha256(canonical(document)))
        self.assertEqual(reply["instructions_sha256"], sha256(document["instructions"].encode("utf-8")))
        self.assertEqual(reply["input_sha256"], sha256(document["input"].encode("utf-8")))
        self.assertIsInstance(reply["duration_ms"], int)
        execution = reply["execution"]
        self.assertEqual(execution["cli"], document["cli"])
        self.assertEqual(execution["project_dir"], document["project_dir"])
        self.assertEqual((execution["execution_mode"], execution["permission_observability"],
                          execution["fulfillment_verified"], execution["catalog_sha256"]),
                         ("native", "limited", False, None))
        if document["schema_version"] == 3:
            self.assertEqual(execution["model_selection"], document["model_selection"])
        else:
            self.assertNotIn("model_selection", execution)
        if status in ("completed", "incomplete"):
            self.assertEqual(reply["error"] is None, status == "completed")
            self.assertEqual(execution["admission"], "verified")
            self.assertTrue(execution["side_effects_possible"])
            self.assertRegex(execution["executable_sha256"], "^[0-9a-f]{64}$")
            self.assertRegex(execution["recipe_sha256"], "^[0-9a-f]{64}$")
        else:
            self.assertIsNone(reply["output"])
            self.assertFalse(reply["truncated"])
            self.assertEqual(set(reply["error"]), {"code", "message", "retry_after_seconds"})
        return reply

    def assertFailed(self, reply, code, exit_status, actual_exit):
        self.assertEqual((reply["status"], reply["error"]["code"] if reply["error"] else None, actual_exit),
                         ("failed", code, exit_status))
        self.assertIsNone(reply["output"])


def is_private_file(path):
    status = os.lstat(path)
    return stat.S_ISREG(status.st_mode) and stat.S_IMODE(status.st_mode) == 0o600 and status.st_nlink == 1


def finish(process):
    """The reply and exit status of a started runtime whose input is closed."""
    stdout = process.stdout.read()
    process.stdout.close()
    process.stderr.close()
    process.wait(timeout=RUN_BOUND)
    return json.loads(stdout), process.returncode


def stop(process, number=signal.SIGTERM):
    process.send_signal(number)
    return finish(process)
