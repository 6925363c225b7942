"""The "generate" command over its protocol, with fake agent tools."""

import json
import os
import signal
import subprocess
import time

from support import (INTERPRETER, RUN_BOUND, RuntimeTest, encode, finish, group_ends, group_members, process_ends,
                     request, shell_quote, stop)


# The application as the runtime sees it: it starts the runtime with a pipe
# on standard output, sends the request, prints the runtime's pid and waits
# to be killed.
APPLICATION = """
import json, subprocess, sys
command, environment, folder, document = json.loads(sys.argv[1])
runtime = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           env=environment, cwd=folder)
runtime.stdin.write(document.encode())
runtime.stdin.close()
print(runtime.pid, flush=True)
sys.stdin.read()
"""


class GenerateTest(RuntimeTest):
    def granted_tool(self, family, *options, before=None):
        executable = self.sandbox.tool(family, *options, before=before)
        self.sandbox.configure(family, executable, roots=[self.sandbox.project])
        return executable

    def test_completed_for_each_family(self):
        # Each family's own headless form: its arguments, where the prompt
        # goes, and where its answer comes from.
        cases = {
            "claude": ["-p", "--output-format", "json", "--model", "claude-sonnet-4-5"],
            "codex": ["exec", "--model", "gpt-6.1-sol", "--sandbox", "read-only", "--cd", self.sandbox.project],
            "grok": ["--directory", self.sandbox.project],
        }
        for family, expected_words in cases.items():
            with self.subTest(family=family):
                record = self.sandbox.path("records", family + ".json")
                self.granted_tool(family, "--text", "Better: é\u2028 \"quoted\"", "--record", record)
                document = request(family, self.sandbox.project,
                                   input="fix \u0001 the\r\nbug / \u007f \u00e9", instructions="Be exact.\t")
                reply, status = self.generate(document, QUIRN_SECRET="kept")
                self.assertGenerationReply(reply, document, "completed", 0, status)
                self.assertEqual(reply["output"], "Better: é\u2028 \"quoted\"")
                self.assertFalse(reply["truncated"])

                with open(record) as recorded:
                    seen = json.load(recorded)
                self.assertEqual(seen["cwd"], self.sandbox.project)
                for word in expected_words:
                    self.assertIn(word, seen["arguments"])
                prompt = seen["stdin"]
                self.assertEqual(prompt, "Be exact.\t\n\n---\n\nInput:\n\nfix \u0001 the\r\nbug / \u007f \u00e9")
                # Only the runtime's fixed environment reaches the tool.
                self.assertNotIn("QUIRN_SECRET", seen["environment"])
                self.assertEqual(seen["environment"]["HOME"], self.sandbox.home)

                execution = reply["execution"]
                if family == "grok":
                    self.assertEqual((execution["requested_model"], execution["effective_model"]), (None, None))
                else:
                    model = document["model"]
                    self.assertEqual((execution["requested_model"], execution["effective_model"]), (model, model))
                # Claude reports the model it used; the others are not asked.
                self.assertEqual(execution["actual_model"], document["model"] if family == "claude" else None)

    def test_the_tool_gets_no_descriptor_of_the_runtime(self):
        # Not even one the runtime itself was given open by its own parent.
        record = self.sandbox.path("records", "descriptors.json")
        self.granted_tool("claude", "--record", record)
        given, kept = os.pipe()
        self.addCleanup(os.close, given)
        self.addCleanup(os.close, kept)
        document = request("claude", self.sandbox.project)
        reply, status = self.generate(document, pass_fds=(given,))
        self.assertGenerationReply(reply, document, "completed", 0, status)
        with open(record) as recorded:
            self.assertEqual(json.load(recorded)["descriptors"], [])

    def test_a_request_loads_only_what_it_uses(self):
        # The runtime starts for every request: each of these would cost it
        # milliseconds there (OpenSSL, re and enum, subprocess and threading).
        heavy = {"dataclasses", "inspect", "ast", "_hashlib", "tempfile", "shutil", "uuid", "platform", "json",
                 "re", "enum", "subprocess", "threading", "signal", "shlex", "locale", "selectors"}
        self.granted_tool("claude")
        document = request("claude", self.sandbox.project)
        # The first run asks the tool its version; the next finds it cached.
        self.generate(document)
        result = subprocess.run(
            [INTERPRETER, "-I", "-B", "-X", "importtime", "-m", "quirn.cli", "--consumer-config-dir",
             self.sandbox.config, "generate", "--request-json", "-"],
            input=encode(document), capture_output=True, env=self.sandbox.environment(), timeout=RUN_BOUND)
        self.assertEqual(json.loads(result.stdout)["status"], "completed")
        loaded = {line.rsplit("|", 1)[1].strip() for line in result.stderr.decode().splitlines()
                  if line.startswith("import time:") and "|" in line}
        self.assertIn("quirn.generate", loaded)
        self.assertEqual(loaded & heavy, set())

    def test_explicit_model_selection_is_echoed(self):
        self.granted_tool("codex")
        document = request("codex", self.sandbox.project, schema_version=3)
        del document["model"]
        document["model_selection"] = {"id": "gpt-6.1-sol", "kind": "explicit"}
        reply, status = self.generate(document)
        self.assertGenerationReply(reply, document, "completed", 0, status)
        self.assertEqual(reply["execution"]["requested_model"], "gpt-6.1-sol")

    def test_tool_failures(self):
        cases = [
            ("claude", ["--mode", "fail"], "cli_error"),
            ("claude", ["--mode", "no-credential"], "authentication_required"),
            ("codex", ["--mode", "fail"], "cli_failed"),
            ("codex", ["--mode", "no-credential"], "authentication_required"),
            ("grok", ["--mode", "fail"], "cli_failed"),
            ("grok", ["--mode", "tool-call"], "unexpected_tool_event"),
            ("claude", ["--text", " \n\t"], "empty_output"),
            ("codex", ["--text", "a\\0b"], "protocol_error"),
            ("claude", ["--text", "a\\0b"], "protocol_error"),
        ]
        for family, options, code in cases:
            with self.subTest(family=family, code=code):
                self.granted_tool(family, *options)
                document = request(family, self.sandbox.project)
                reply, status = self.generate(document)
                self.assertGenerationReply(reply, document, "failed", 1, status)
                self.assertEqual(reply["error"]["code"], code)
                self.assertTrue(reply["execution"]["side_effects_possible"])

    def test_output_over_the_limit_is_cut_on_a_character_boundary(self):
        # 65,537 two-byte characters: the limit of 131,072 bytes falls after a
        # whole character, one more would not fit.
        self.granted_tool("claude", "--text", "\u00e9", "--repeat", "65537")
        document = request("claude", self.sandbox.project)
        reply, status = self.generate(document)
        self.assertGenerationReply(reply, document, "incomplete", 3, status)
        self.assertEqual((reply["error"]["code"], reply["truncated"]), ("output_limit", True))
        self.assertEqual(reply["output"], "\u00e9" * 65536)

        self.granted_tool("codex", "--text", "x\u00e9", "--repeat", "50000")
        document = request("codex", self.sandbox.project)
        reply, status = self.generate(document)
        self.assertGenerationReply(reply, document, "incomplete", 3, status)
        self.assertEqual(len(reply["output"].encode("utf-8")), 131071)

        # A Codex answer far over the limit is read only in part, and that
        # part ends inside a character.
        self.granted_tool("codex", "--text", "\u00e9", "--repeat", "300000")
        document = request("codex", self.sandbox.project)
        reply, status = self.generate(document)
        self.assertGenerationReply(reply, document, "incomplete", 3, status)
        self.assertEqual((reply["error"]["code"], reply["truncated"]), ("output_limit", True))
        self.assertEqual(reply["output"], "\u00e9" * 65536)

    def test_timed_out_tool_is_stopped_before_the_deadline(self):
        # On a loaded machine a short deadline may pass before the tool has
        # started (in its version check, or before it wrote its pid): the
        # request still times out, and a longer deadline is tried until one
        # finds the tool running.
        pid_file = self.sandbox.path("records", "pid")
        self.granted_tool("claude", "--mode", "ignore-term", "--pid-file", pid_file)
        for timeout in (3.0, 6.0, 12.0, 24.0):
            document = request("claude", self.sandbox.project, timeout_seconds=timeout)
            started = time.monotonic()
            reply, status = self.generate(document)
            self.assertGenerationReply(reply, document, "timed_out", 124, status)
            self.assertEqual(reply["error"]["code"], "timeout")
            # The runtime's own deadline comes before the caller's.
            self.assertLess(time.monotonic() - started, timeout)
            if os.path.exists(pid_file):
                with open(pid_file) as written:
                    self.assertTrue(process_ends(int(written.read())))
                return
        self.fail("the tool had not started when its deadline came, even after 24 s")

    def test_version_check_cut_short_by_the_deadline_is_a_time_out(self):
        holder = self.sandbox.path("records", "holder")
        self.granted_tool("claude", "--mode", "version-hang", "--pid-file", holder)
        self.addCleanup(self.end_holder, holder)
        document = request("claude", self.sandbox.project, timeout_seconds=1.0)
        reply, status = self.generate(document)
        self.assertGenerationReply(reply, document, "timed_out", 124, status)
        self.assertEqual((reply["error"]["code"], reply["execution"]["admission"]), ("timeout", "unverified"))

    def end_holder(self, pid_file):
        if os.path.exists(pid_file):
            with open(pid_file) as written:
                try:
                    os.kill(int(written.read()), signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def test_sigterm_is_answered_with_cancelled(self):
        for mode in ("hang", "ignore-term"):
            with self.subTest(mode=mode):
                pid_file = self.sandbox.path("records", mode + ".pid")
                self.granted_tool("claude", "--mode", mode, "--pid-file", pid_file)
                document = request("claude", self.sandbox.project, timeout_seconds=60.0)
                runtime = self.sandbox.start("generate", "--request-json", "-")
                runtime.stdin.write(encode(document))
                runtime.stdin.close()
                self.sandbox.wait_for_file(pid_file, runtime)
                reply, status = stop(runtime)
                self.assertGenerationReply(reply, document, "cancelled", 130, status)
                self.assertEqual(reply["error"]["code"], "cancelled")
                with open(pid_file) as written:
                    self.assertTrue(process_ends(int(written.read())))

    def test_the_tool_is_stopped_when_the_application_is_gone(self):
        # Killed, the application stops nothing; the tool runs in a session of
        # its own, out of reach of any group signal. The runtime takes the end
        # of the pipe its answer goes to as the stop.
        for mode in ("hang", "ignore-term"):
            with self.subTest(mode=mode):
                pid_file = self.sandbox.path("records", mode + ".pid")
                self.granted_tool("claude", "--mode", mode, "--pid-file", pid_file)
                document = request("claude", self.sandbox.project, timeout_seconds=60.0)
                arguments = [self.sandbox.command("generate", "--request-json", "-"), self.sandbox.environment(),
                             self.sandbox.root, encode(document).decode()]
                application = subprocess.Popen([INTERPRETER, "-I", "-B", "-c", APPLICATION, json.dumps(arguments)],
                                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                self.addCleanup(application.stdin.close)
                self.addCleanup(application.stdout.close)
                runtime = int(application.stdout.readline())
                self.sandbox.wait_for_file(pid_file, application)
                with open(pid_file) as written:
                    tool = int(written.read())
                self.addCleanup(self.end_holder, pid_file)
                application.kill()
                application.wait(timeout=RUN_BOUND)
                self.assertTrue(process_ends(tool, 2.0))
                self.assertTrue(process_ends(runtime))

    def test_the_tool_and_its_group_end_with_the_runtime(self):
        # The runtime killed outright, or stopped and then killed as the
        # application's Quit ends what does not answer: no code of the
        # runtime runs, the tool is in a session of its own, and what the
        # tool started itself (here a shell's background command) has no
        # parent-death signal of its own.
        def killed(runtime):
            runtime.kill()

        def stopped_then_killed(runtime):
            runtime.send_signal(signal.SIGSTOP)
            runtime.send_signal(signal.SIGTERM)  # held while it is stopped
            runtime.kill()

        for ending in (killed, stopped_then_killed):
            for mode in ("hang", "ignore-term"):
                with self.subTest(ending=ending.__name__, mode=mode):
                    name = "%s-%s" % (ending.__name__, mode)
                    pid_file = self.sandbox.path("records", name + ".pid")
                    child_file = self.sandbox.path("records", name + ".child")
                    self.granted_tool("claude", "--mode", mode, "--pid-file", pid_file,
                                      before="sleep 300 & echo $! > %s" % shell_quote(child_file))
                    document = request("claude", self.sandbox.project, timeout_seconds=60.0)
                    runtime = self.sandbox.start("generate", "--request-json", "-")
                    self.addCleanup(runtime.stderr.close)
                    self.addCleanup(runtime.stdout.close)
                    runtime.stdin.write(encode(document))
                    runtime.stdin.close()
                    self.sandbox.wait_for_file(pid_file, runtime)
                    self.addCleanup(self.end_holder, pid_file)
                    self.addCleanup(self.end_holder, child_file)
                    with open(pid_file) as written:
                        tool = int(written.read())
                    group = os.getpgid(tool)
                    with open(child_file) as written:
                        self.assertIn(int(written.read()), group_members(group))
                    ending(runtime)
                    runtime.wait(timeout=RUN_BOUND)
                    self.assertTrue(group_ends(group, 2.0), "alive: %s" % group_members(group))

    def test_sigterm_while_the_runtime_starts_is_answered(self):
        # The application may stop a request at once: before the interpreter
        # has even installed its handler. The stop waits for it.
        self.granted_tool("claude", "--record", self.sandbox.path("records", "ran"))
        document = request("claude", self.sandbox.project)
        runtime = self.sandbox.start("generate", "--request-json", "-")
        runtime.send_signal(signal.SIGTERM)
        runtime.stdin.write(encode(document))
        runtime.stdin.close()
        reply, status = finish(runtime)
        self.assertGenerationReply(reply, document, "cancelled", 130, status)
        self.assertFalse(os.path.exists(self.sandbox.path("records", "ran")))

    def test_sigterm_after_the_reply_does_not_end_the_runtime_by_a_signal(self):
        # A stop that crosses the reply finds the runtime shutting down, its
        # handler gone; it must still exit with its status.
        self.granted_tool("claude")
        document = request("claude", self.sandbox.project)
        for attempt in range(10):
            with self.subTest(attempt=attempt):
                runtime = self.sandbox.start("generate", "--request-json", "-")
                runtime.stdin.write(encode(document))
                runtime.stdin.close()
                reply = runtime.stdout.readline()
                runtime.send_signal(signal.SIGTERM)
                runtime.stdout.close()
                runtime.stderr.close()
                self.assertEqual(runtime.wait(timeout=RUN_BOUND), 0)
                self.assertEqual(json.loads(reply)["status"], "completed")

    def test_sigterm_before_the_tool_starts_still_names_the_request(self):
        self.granted_tool("claude")
        document = request("claude", self.sandbox.project)
        runtime = self.sandbox.start("generate", "--request-json", "-")
        self.sandbox.wait_for_handler(runtime)
        # The request is not complete yet when the stop arrives.
        data = encode(document)
        runtime.stdin.write(data[:10])
        runtime.stdin.flush()
        runtime.send_signal(signal.SIGTERM)
        runtime.stdin.write(data[10:])
        runtime.stdin.close()
        reply, status = finish(runtime)
        self.assertGenerationReply(reply, document, "cancelled", 130, status)
        self.assertFalse(reply["execution"]["side_effects_possible"])

    def test_a_group_member_left_behind_is_stopped(self):
        pid_file = self.sandbox.path("records", "grandchild")
        self.granted_tool("claude", "--mode", "grandchild", "--pid-file", pid_file)
        document = request("claude", self.sandbox.project)
        reply, status = self.generate(document)
        self.assertGenerationReply(reply, document, "completed", 0, status)
        with open(pid_file) as written:
            self.assertTrue(process_ends(int(written.read())))

    def test_requests_that_break_the_protocol_are_refused(self):
        project = self.sandbox.project
        self.granted_tool("claude")
        valid = request("claude", project)
        cases = {
            "not JSON": b"{\"schema_version\":2,",
            "not UTF-8": encode(valid).replace(b"fix", b"\xff\xfe"),
            "repeated key": encode(valid)[:-1] + b",\"cli\":\"claude\"}",
            "extra key": encode(dict(valid, extra=1)),
            "missing key": encode({k: v for k, v in valid.items() if k != "project_dir"}),
            "upper-case request id": encode(dict(valid, request_id=valid["request_id"].upper())),
            "schema written 2.0": encode(valid).replace(b"\"schema_version\":2", b"\"schema_version\":2.0"),
            "blank input": encode(dict(valid, input=" \u00a0\u3000\n")),
            "NUL in instructions": encode(dict(valid, instructions="a\u0000b")),
            "input over its limit": encode(dict(valid, input="x" * 262_145)),
            "timeout below 1": encode(dict(valid, timeout_seconds=0.999)),
            "timeout as text": encode(dict(valid, timeout_seconds="30")),
            "claude model of one number group": encode(dict(valid, model="claude-sonnet-4")),
            "model auto": encode(dict(request("codex", project), model="auto")),
            "execution mode Native": encode(dict(valid, execution_mode="Native")),
            "project with a trailing slash": encode(dict(valid, project_dir=project + "/")),
            "relative project": encode(dict(valid, project_dir="project")),
            "native default for claude": encode(dict(request("grok", project), cli="claude")),
            "lone surrogate": encode(valid).replace(b"fix", b"\\ud800"),
        }
        for name, data in cases.items():
            with self.subTest(name):
                reply, status = self.generate(data)
                self.assertFailed(reply, "invalid_request", 2, status)
                self.assertIsNone(reply["request_id"])
                self.assertIsNone(reply["request_sha256"])
                self.assertFalse(reply["execution"]["side_effects_possible"])

    def test_schema_1_is_refused_with_its_echo(self):
        document = request("codex", self.sandbox.project)
        for key in ("execution_mode", "project_dir"):
            del document[key]
        document["schema_version"] = 1
        reply, status = self.generate(document)
        self.assertFailed(reply, "unsupported_schema", 2, status)
        self.assertEqual(reply["request_id"], document["request_id"])
        self.assertEqual(reply["execution"]["profile"], "generation_v1")

    def test_tool_or_folder_not_granted_is_refused(self):
        sandbox = self.sandbox
        other = sandbox._folder("elsewhere")
        executable = sandbox.tool("claude", "--record", sandbox.path("records", "ran"))
        cases = [
            ("no configuration", None, None, "consumer_config_missing"),
            ("folder not granted", lambda: sandbox.configure("claude", executable, roots=[other]), None,
             "path_not_allowed"),
            ("a sibling with the root's name as prefix",
             lambda: sandbox.configure("claude", executable, roots=[sandbox.project[:-1]]), None,
             "path_not_allowed"),
            ("configuration open to others",
             lambda: sandbox.configure("claude", executable, roots=["/"], mode=0o644), None,
             "consumer_config_invalid"),
            ("command not quoted as the application quotes it",
             lambda: sandbox.configure("claude", executable, roots=["/"], document={
                 "adapter": "claude", "allowed_roots": ["/"], "command": executable + " --x",
                 "generation_native": {"inherit_env": [], "required_env": []}, "name": "claude",
                 "schema_version": 1}), None, "consumer_config_invalid"),
            ("inherited variables", lambda: sandbox.configure("claude", executable, document={
                "adapter": "claude", "allowed_roots": ["/"], "command": "'" + executable + "'",
                "generation_native": {"inherit_env": ["SECRET"], "required_env": []}, "name": "claude",
                "schema_version": 1}), None, "consumer_config_invalid"),
            ("executable gone", lambda: sandbox.configure("claude", sandbox.path("bin", "gone"), roots=["/"]),
             None, "cli_missing"),
            ("missing project", lambda: sandbox.configure("claude", executable, roots=["/"]),
             sandbox.path("absent"), "project_unavailable"),
            ("project named through a link", lambda: (sandbox.configure("claude", executable, roots=["/"]),
                                                     os.symlink(sandbox.project, sandbox.path("link"))),
             sandbox.path("link"), "project_unavailable"),
        ]
        for name, prepare, project, code in cases:
            with self.subTest(name):
                if os.path.exists(os.path.join(sandbox.config, "claude.json")):
                    os.unlink(os.path.join(sandbox.config, "claude.json"))
                if prepare:
                    prepare()
                document = request("claude", project or sandbox.project)
                reply, status = self.generate(document)
                self.assertGenerationReply(reply, document, "failed", 1, status)
                self.assertEqual(reply["error"]["code"], code)
                self.assertFalse(reply["execution"]["side_effects_possible"])
                self.assertFalse(os.path.exists(sandbox.path("records", "ran")))

    def test_tools_that_cannot_be_admitted_or_run(self):
        sandbox = self.sandbox
        self.granted_tool("claude", "--mode", "no-version")
        document = request("claude", sandbox.project)
        reply, status = self.generate(document)
        self.assertGenerationReply(reply, document, "failed", 1, status)
        self.assertEqual((reply["error"]["code"], reply["execution"]["admission"]),
                         ("policy_unverified", "unverified"))

        sandbox.configure("agy", sandbox.tool("grok", name="agy"), roots=["/"])
        document = request("agy", sandbox.project)
        reply, status = self.generate(document)
        self.assertGenerationReply(reply, document, "failed", 1, status)
        self.assertEqual(reply["error"]["code"], "cli_unavailable")

        # Grok takes the prompt as one argument, which has a system limit.
        self.granted_tool("grok")
        document = request("grok", sandbox.project, input="x" * 140_000)
        reply, status = self.generate(document)
        self.assertGenerationReply(reply, document, "failed", 1, status)
        self.assertEqual(reply["error"]["code"], "input_too_large")
        self.assertFalse(reply["execution"]["side_effects_possible"])

    def test_the_largest_request_is_read_whole(self):
        self.granted_tool("codex", "--record", self.sandbox.path("records", "large"))
        document = request("codex", self.sandbox.project, input="\u0001" * 160_000,
                           instructions="i" * 65_536)
        self.assertGreater(len(encode(document)), 1_000_000)
        reply, status = self.generate(document)
        self.assertGenerationReply(reply, document, "completed", 0, status)
