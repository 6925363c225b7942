"""The "generate" command: one request on standard input, one reply on
standard output, and the exit status its status requires.

Every reply echoes the request's identifier and digests once the request has
been read, so the application can prove what it answers. A stop (SIGTERM or
SIGINT) is answered with "cancelled" (130), or "timed_out" (124) when it came
at the request's deadline; the runtime itself stops the tool a little before
that deadline, so its own "timed_out" arrives first.
"""

import os
import select
import time

from . import admission, codes, consumer, families, files, jsonio, supervisor, wire

REPLY_LIMIT = 1_048_576
TOOL_OUTPUT_LIMIT = 16 << 20
STDIN_GRACE = 1.0

EXIT_STATUS = {"completed": 0, "incomplete": 3, "cancelled": 130, "timed_out": 124}



class Finished(Exception):
    """Ends the command with a reply."""

    def __init__(self, status, code=None, output=None, truncated=False, exit_status=None):
        super().__init__(status)
        self.status = status
        self.code = code
        self.output = output
        self.truncated = truncated
        self.exit_status = EXIT_STATUS.get(status, 1) if exit_status is None else exit_status


def failed(code, exit_status=1):
    return Finished("failed", code, exit_status=exit_status)


class Generation:
    def __init__(self, consumer_dir, environment, signals, started):
        self.consumer_dir = consumer_dir
        self.environment = environment
        self.signals = signals
        self.started = started
        self.schema = 2
        self.request = None
        self.admission_status = "not_checked"
        self.recipe_sha256 = None
        self.executable_sha256 = None
        self.side_effects = False
        self.actual_model = None
        self.warnings = []

    # ---- the command ----

    def run(self):
        """The reply and the exit status; every way out has one."""
        try:
            self._generate()
            finished = failed(codes.RUNTIME_ERROR)
        except Finished as ended:
            finished = ended
        except Exception:
            finished = failed(codes.RUNTIME_ERROR)
        return self._reply(finished)

    def _generate(self):
        data, complete = self._read_request()
        document = request = None
        if complete and len(data) <= wire.REQUEST_LIMIT + 1:
            try:
                document = jsonio.loads(data)
                request = wire.read_request(document)
            except (jsonio.JSONRefused, wire.RequestRefused):
                request = None
        if request is None:
            self.schema = wire.schema_hint(document)
            raise failed(codes.CANCELLED if self.signals.stop_requested and not complete else codes.INVALID_REQUEST, 2)
        self.request = request
        self.schema = request.schema_version
        if request.schema_version == 1:
            raise failed(codes.UNSUPPORTED_SCHEMA, 2)
        self._check_stop()

        family = families.FAMILIES[request.cli]
        if not family.available:
            raise failed(codes.CLI_UNAVAILABLE)
        self.recipe_sha256 = family.recipe_sha256()
        try:
            configuration = consumer.load(self.consumer_dir, request.cli)
        except consumer.Missing:
            raise failed(codes.CONSUMER_CONFIG_MISSING) from None
        except consumer.Invalid:
            raise failed(codes.CONSUMER_CONFIG_INVALID) from None

        project = request.project_dir
        if os.path.realpath(project) != project or not os.path.isdir(project):
            raise failed(codes.PROJECT_UNAVAILABLE)
        if not configuration.allows(project):
            raise failed(codes.PATH_NOT_ALLOWED)
        self._check_stop()

        configured = configuration.executable
        cache = admission.Cache(self.consumer_dir)
        try:
            admitted = admission.admit(configured, self.environment, self.signals, cache, self.tool_deadline)
        except (admission.Missing, admission.NotExecutable):
            raise failed(codes.CLI_MISSING) from None
        finally:
            cache.close()
        self.executable_sha256 = admitted.sha256
        self._check_stop()
        if not admitted.verified:
            self.admission_status = "unverified"
            # A version check the request's own deadline cut short says
            # nothing against the tool: the request ran out of time.
            if time.monotonic() >= self.tool_deadline:
                raise Finished("timed_out", codes.TIMEOUT)
            raise failed(codes.POLICY_UNVERIFIED)
        self.admission_status = "verified"

        prompt = families.compose_prompt(request.instructions, request.input)
        self._run_tool(family, configured, admitted, prompt)

    # ---- the tool ----

    @property
    def tool_deadline(self):
        # Leave time to stop the tool and answer before the caller's own
        # deadline, which is the request's timeout.
        timeout = self.request.timeout_seconds
        return self.started + max(timeout * 0.5, timeout - 1.0)

    def _run_tool(self, family, configured, admitted, prompt):
        request = self.request
        working = files.make_scratch_folder("quirn-")
        try:
            answer_path = os.path.join(working, "answer.txt")
            argv = family.arguments(admitted.executable, request.expected_model, request.project_dir,
                                    answer_path, prompt)
            if not family.prompt_on_stdin and \
                    max(len(os.fsencode(word)) for word in argv) >= families.SINGLE_ARGUMENT_LIMIT:
                raise failed(codes.INPUT_TOO_LARGE)
            # The file run must still be the one admitted.
            try:
                if admission.inspect(configured) != (admitted.executable, admitted.identity):
                    raise failed(codes.CLI_MISSING)
            except (admission.Missing, admission.NotExecutable):
                raise failed(codes.CLI_MISSING) from None
            self._check_stop()
            outcome = supervisor.run(
                argv, cwd=request.project_dir, env=families.tool_environment(self.environment, configured),
                signals=self.signals, deadline=self.tool_deadline,
                input_bytes=prompt.encode("utf-8") if family.prompt_on_stdin else None,
                stdout_limit=TOOL_OUTPUT_LIMIT if family.answer_on_stdout else 64 * 1024,
                stop_on_overflow=family.answer_on_stdout)
            self.side_effects = outcome.started
            if not outcome.started:
                raise failed(codes.CLI_START_FAILED)
            if not outcome.cleanup_confirmed:
                self.warnings.append(codes.CLEANUP_UNCONFIRMED)
            if outcome.timed_out:
                raise Finished("timed_out", codes.TIMEOUT)
            self._check_stop()
            if outcome.stdout_overflow and family.answer_on_stdout:
                raise failed(codes.OUTPUT_LIMIT)
            try:
                text, observed = family.answer(outcome, answer_path)
            except families.Unusable as unusable:
                raise failed(unusable.code) from None
        finally:
            files.remove_scratch_folder(working)

        if observed == [request.expected_model] and request.expected_model is not None:
            self.actual_model = request.expected_model
        if "\0" in text:
            raise failed(codes.PROTOCOL_ERROR)
        truncated = False
        data = text.encode("utf-8")
        if len(data) > wire.OUTPUT_LIMIT:
            text = data[:wire.OUTPUT_LIMIT].decode("utf-8", "ignore")
            truncated = True
        if not wire.valid_text(text, wire.OUTPUT_LIMIT):
            raise failed(codes.EMPTY_OUTPUT)
        if not outcome.cleanup_confirmed:
            raise Finished("incomplete", codes.CLEANUP_UNCONFIRMED, output=text)
        if truncated:
            raise Finished("incomplete", codes.OUTPUT_LIMIT, output=text, truncated=True)
        raise Finished("completed", output=text)

    def _check_stop(self):
        # A stop that comes once the runtime's own deadline has passed is the
        # caller's deadline catching up with it: the request timed out.
        if self.signals.stop_requested:
            if self.signals.received_at >= self.tool_deadline:
                raise Finished("timed_out", codes.TIMEOUT)
            raise Finished("cancelled", codes.CANCELLED)

    # ---- standard input ----

    def _read_request(self):
        """Everything on standard input up to its end, and whether the end was
        reached. After a stop, the request still has a moment to arrive, so
        the reply can name it."""
        chunks, total = [], 0
        grace_end = None
        os.set_blocking(0, False)
        while True:
            if self.signals.stop_requested and grace_end is None:
                grace_end = time.monotonic() + STDIN_GRACE
            wait = None if grace_end is None else max(0.0, grace_end - time.monotonic())
            if wait == 0.0:
                return b"".join(chunks), False
            poller = select.poll()
            poller.register(0, select.POLLIN)
            poller.register(self.signals.wake_descriptor, select.POLLIN)
            for descriptor, _ in poller.poll(None if wait is None else int(wait * 1000) + 1):
                if descriptor == self.signals.wake_descriptor:
                    self.signals.clear_wakeups()
                    continue
                try:
                    chunk = os.read(0, 65_536)
                except BlockingIOError:
                    continue
                except OSError:
                    chunk = b""
                if not chunk:
                    return b"".join(chunks), True
                chunks.append(chunk)
                total += len(chunk)
                if total > wire.REQUEST_LIMIT + 1:
                    return b"".join(chunks), True

    # ---- the reply ----

    def _execution(self):
        request = self.request
        model = request.expected_model if request is not None else None
        execution = {
            "cli": request.cli if request is not None else None,
            "profile": "generation_v1" if self.schema == 1 else "generation_native_v1",
            "requested_model": model,
            "effective_model": model,
            "actual_model": self.actual_model,
            "recipe_sha256": self.recipe_sha256,
            "executable_sha256": self.executable_sha256,
            "catalog_sha256": None,
            "admission": self.admission_status,
        }
        if self.schema >= 2:
            execution.update({
                "execution_mode": "native",
                "project_dir": request.project_dir if request is not None else None,
                "side_effects_possible": self.side_effects,
                "permission_observability": "limited",
                "fulfillment_verified": False,
            })
        if self.schema == 3:
            execution["model_selection"] = request.model_selection.wire() if request is not None else None
        return execution

    def _reply(self, finished):
        request = self.request
        digests = request.digests() if request is not None else {
            "request_sha256": None, "instructions_sha256": None, "input_sha256": None}
        error = None
        if finished.code is not None and finished.status != "completed":
            error = {"code": finished.code, "message": codes.MESSAGES[finished.code], "retry_after_seconds": None}
        reply = {
            "schema_version": self.schema,
            "request_id": request.request_id if request is not None else None,
            "status": finished.status,
            "output": finished.output,
            "truncated": finished.truncated,
            "error": error,
            "duration_ms": max(0, round((time.monotonic() - self.started) * 1000)),
            "execution": self._execution(),
            "warnings": [{"code": code, "message": codes.MESSAGES[code]} for code in self.warnings[:8]],
        }
        reply.update(digests)
        # A reply that cannot name its request is a refusal, whatever ended it.
        return reply, finished.exit_status if request is not None else 2
