"""The "allow" command: grants kept in the tool's "allowed_roots"."""

import json
import os

from support import RuntimeTest, is_private_file, request

ALLOW_KEYS = {"schema_version", "cli", "project_dir", "status", "grant_saved", "error_code"}


class AllowTest(RuntimeTest):
    def allow(self, project, cli="claude", *extra):
        words = ["allow", project, "--cli", cli, "--yes", "--json"]
        for word in extra:
            words.remove(word)
        result = self.sandbox.run(*words)
        reply = self.reply(result)
        self.assertEqual(set(reply), ALLOW_KEYS)
        self.assertEqual((reply["schema_version"], reply["cli"], reply["project_dir"]), (1, cli, project))
        return reply, result.returncode

    def roots(self, cli="claude"):
        with open(os.path.join(self.sandbox.config, cli + ".json"), "rb") as configuration:
            return json.loads(configuration.read())["allowed_roots"]

    def test_grant_then_already_granted(self):
        sandbox = self.sandbox
        path = sandbox.configure("claude", sandbox.tool("claude"))
        inner = sandbox._folder("project", "inner")

        reply, status = self.allow(sandbox.project)
        self.assertEqual((reply["status"], reply["grant_saved"], reply["error_code"], status),
                         ("allowed", True, None, 0))
        self.assertEqual(self.roots(), [sandbox.project])
        # Still a file the application accepts: private, one link, the same
        # document with the root added.
        self.assertTrue(is_private_file(path))

        for project in (sandbox.project, inner):
            reply, status = self.allow(project)
            self.assertEqual((reply["status"], reply["grant_saved"], status), ("already_allowed", True, 0))
        self.assertEqual(self.roots(), [sandbox.project])

        # The grant is what "generate" enforces.
        document_reply, _ = self.generate(request("claude", inner))
        self.assertEqual(document_reply["status"], "completed")

    def test_refusals(self):
        sandbox = self.sandbox
        sandbox.configure("claude", sandbox.tool("claude"))
        sandbox.configure("agy", sandbox.tool("grok", name="agy"))
        os.symlink(sandbox.project, sandbox.path("link"))
        cases = [
            ("without --yes", sandbox.project, "claude", ["--yes"], "confirmation_required", 2),
            ("unknown tool", sandbox.project, "gemini", [], "unknown_cli", 2),
            ("Antigravity", sandbox.project, "agy", [], "cli_unavailable", 1),
            ("tool without configuration", sandbox.project, "codex", [], "consumer_config_missing", 1),
            ("relative folder", "project", "claude", [], "project_invalid", 1),
            ("missing folder", sandbox.path("absent"), "claude", [], "project_invalid", 1),
            ("folder through a link", sandbox.path("link"), "claude", [], "project_invalid", 1),
            ("trailing slash", sandbox.project + "/", "claude", [], "project_invalid", 1),
        ]
        for name, project, cli, removed, code, exit_status in cases:
            with self.subTest(name):
                reply, status = self.allow(project, cli, *removed)
                self.assertEqual((reply["status"], reply["grant_saved"], reply["error_code"], status),
                                 ("failed", False, code, exit_status))
        self.assertEqual(self.roots(), [])

    def test_unsafe_configuration_is_left_as_it_was(self):
        sandbox = self.sandbox
        path = sandbox.configure("claude", sandbox.tool("claude"), mode=0o644)
        with open(path, "rb") as before:
            original = before.read()
        reply, status = self.allow(sandbox.project)
        self.assertEqual((reply["error_code"], status), ("consumer_config_invalid", 1))
        with open(path, "rb") as after:
            self.assertEqual(after.read(), original)

        os.chmod(path, 0o600)
        os.chmod(sandbox.config, 0o755)
        reply, status = self.allow(sandbox.project)
        self.assertEqual((reply["error_code"], status), ("consumer_config_invalid", 1))

    def test_a_leading_byte_order_mark_is_read_as_the_application_reads_it(self):
        sandbox = self.sandbox
        path = sandbox.configure("claude", sandbox.tool("claude"))
        with open(path, "rb") as written:
            plain = written.read()
        mark = b"\xef\xbb\xbf"
        for name, data in (("a second mark", mark + mark + plain), ("inside the object", plain[:1] + mark + plain[1:]),
                           ("after the document", plain + mark)):
            with self.subTest(name):
                sandbox.configure("claude", None, document=data)
                reply, status = self.allow(sandbox.project)
                self.assertEqual((reply["error_code"], status), ("consumer_config_invalid", 1))
                with open(path, "rb") as kept:
                    self.assertEqual(kept.read(), data)

        sandbox.configure("claude", None, document=mark + plain)
        reply, status = self.allow(sandbox.project)
        self.assertEqual((reply["status"], reply["grant_saved"], status), ("allowed", True, 0))
        # The grant rewrites the file as the runtime writes every file: without a mark.
        with open(path, "rb") as rewritten:
            self.assertFalse(rewritten.read().startswith(mark))
        self.assertEqual(self.roots(), [sandbox.project])

    def test_the_root_limit_is_kept(self):
        sandbox = self.sandbox
        roots = ["/granted/%d" % index for index in range(512)]
        sandbox.configure("claude", sandbox.tool("claude"), roots=roots)
        reply, status = self.allow(sandbox.project)
        self.assertEqual((reply["error_code"], status), ("grant_limit", 1))
        self.assertEqual(self.roots(), roots)

    def test_usage_errors_answer_on_standard_error(self):
        for words in (["allow", "--cli", "claude", "--yes", "--json"],
                      ["allow", self.sandbox.project, "--yes", "--json"],
                      ["allow", self.sandbox.project, "--cli", "claude", "--yes"]):
            with self.subTest(words=words):
                result = self.sandbox.run(*words)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
