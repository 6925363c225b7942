"""Running an agent tool: its own session and process group, never a shell,
bounded reading of what it prints, a deadline, a stop on request, and the
end of its whole group with the runtime's.

A stop sends SIGTERM to the tool's whole group and SIGKILL after a short
grace, and the group is signalled only while its leader is not yet reaped, so
a reused process id is never hit.
"""

import fcntl
import os
import select
import stat
import time

try:
    # The C module: `signal` itself loads enum only to name the numbers, and
    # the runtime starts afresh for every request.
    import _signal as signal
except ImportError:  # an interpreter that keeps it elsewhere
    import signal

TERMINATION_GRACE = 0.5
DRAIN_INTERVAL = 1.0
# The longest run() goes on past its deadline for a tool that ends when
# killed: the grace before SIGKILL, the drain after its exit and the second
# chance after that, then the wait for its leader.
STOP_ALLOWANCE = TERMINATION_GRACE + DRAIN_INTERVAL * 1.5 + DRAIN_INTERVAL
_POLL_SLICE = 0.05


class Signals:
    """SIGTERM and SIGINT become a request to stop, never the end of the
    process: the handler only records the signal and wakes the poll loop.
    So does the end of the reader of standard output, a pipe: the application
    is gone without having stopped us (killed, crashed), and the tool, in a
    session of its own, would otherwise run on unseen."""

    def __init__(self):
        self.received_at = None
        try:
            self.answer_descriptor = 1 if stat.S_ISFIFO(os.fstat(1).st_mode) else None
        except OSError:
            self.answer_descriptor = None
        self._read, self._write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        for number in (signal.SIGTERM, signal.SIGINT):
            signal.signal(number, self._handle)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        # The application starts the runtime with both blocked, so a stop that
        # came while the interpreter was starting waits until now, and is
        # answered instead of ending the process.
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM, signal.SIGINT})

    def _handle(self, number, frame):
        if self.received_at is None:
            self.received_at = time.monotonic()
        try:
            os.write(self._write, b"!")
        except OSError:
            pass

    @staticmethod
    def block():
        """Holds SIGTERM and SIGINT back from here on."""
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})

    @property
    def stop_requested(self):
        if self.received_at is None and self.answer_descriptor is not None:
            # A pipe's writing end reports an error once no reader is left.
            poller = select.poll()
            poller.register(self.answer_descriptor, 0)
            if poller.poll(0):
                self.received_at = time.monotonic()
        return self.received_at is not None

    def watch(self, poller):
        """Registers what wakes a poll loop for a stop."""
        poller.register(self.wake_descriptor, select.POLLIN)
        if self.answer_descriptor is not None and not self.stop_requested:
            poller.register(self.answer_descriptor, 0)

    @property
    def wake_descriptor(self):
        return self._read

    def clear_wakeups(self):
        try:
            while os.read(self._read, 64):
                pass
        except OSError:
            pass


class Outcome:
    """What one run of a tool saw."""

    def __init__(self):
        self.started = False
        self.start_error = None
        self.exit_status = None   # the exit code, or minus the signal number
        self.stdout = b""
        self.stdout_overflow = False
        self.stderr = b""
        self.timed_out = False
        self.terminate_sent = False
        self.kill_sent = False
        self.cleanup_confirmed = True

    @property
    def exited_normally(self):
        return self.exit_status is not None and self.exit_status >= 0


class _Reader:
    def __init__(self, descriptor, limit):
        self.descriptor = descriptor
        self.limit = limit
        self.chunks = []
        self.kept = 0
        self.overflow = False
        self.closed = False

    def drain(self):
        """Reads what is there; True at end of file."""
        while True:
            try:
                chunk = os.read(self.descriptor, 65_536)
            except BlockingIOError:
                return False
            except OSError:
                chunk = b""
            if not chunk:
                self.close()
                return True
            room = self.limit - self.kept
            if len(chunk) > room:
                self.overflow = True
                chunk = chunk[:max(room, 0)]
            if chunk:
                self.chunks.append(chunk)
                self.kept += len(chunk)

    def close(self):
        if not self.closed:
            self.closed = True
            os.close(self.descriptor)

    def data(self):
        return b"".join(self.chunks)


def _exit_status(pid):
    """The status of `pid`, our child, once it has exited, without reaping it."""
    try:
        result = os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
    except ChildProcessError:
        return None
    if result is None or result.si_pid == 0:
        return None
    if result.si_code == os.CLD_EXITED:
        return result.si_status
    return -result.si_status


def _above_standard(descriptor):
    """The descriptor, moved above 0, 1 and 2 should one of those have been
    free when it was made: the child's own three are put in place in turn."""
    if descriptor > 2:
        return descriptor
    moved = fcntl.fcntl(descriptor, fcntl.F_DUPFD_CLOEXEC, 3)
    os.close(descriptor)
    return moved


_PR_SET_PDEATHSIG = 1
_set_death_signal = None


def _death_signal_setter():
    """prctl from the C library, looked up on the first tool run only: ctypes
    would cost every request that runs no tool its load."""
    global _set_death_signal
    if _set_death_signal is None:
        import ctypes
        prctl = ctypes.CDLL(None, use_errno=True).prctl
        prctl.argtypes = (ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong)
        prctl.restype = ctypes.c_int
        _set_death_signal = lambda number: prctl(_PR_SET_PDEATHSIG, number, 0, 0, 0)
    return _set_death_signal


def _start_report(descriptor, error):
    """Tells the runtime why the start failed: the error number and file."""
    code = getattr(error, "errno", None) or 0
    os.write(descriptor, b"%d\0%s" % (code, os.fsencode(getattr(error, "filename", None) or "")))


def _keep(argv, cwd, env, stdin, stdout, stderr, set_death_signal, report, ending, lifeline):
    """The keeper, in a child of the runtime: leads the tool's session and
    group, starts the tool in it, reports the tool's exit status on `ending`,
    and ends the whole group once `lifeline` closes, that is once the runtime
    is gone, however it ended. The tool's own children have no parent-death
    signal; its group is all that reaches them. Never returns."""
    os.setsid()
    # A stop the runtime sends to the group is the tool's to answer.
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, signal.SIG_IGN)
    keeper = os.getpid()
    tool = os.fork()
    if tool == 0:
        # Only the start's failure leaves here, through the report pipe.
        try:
            set_death_signal(signal.SIGKILL)
            if os.getppid() != keeper:
                os._exit(127)  # the keeper died before the signal was set
            for number in (signal.SIGTERM, signal.SIGINT, signal.SIGPIPE, signal.SIGXFSZ):
                signal.signal(number, signal.SIG_DFL)
            if stdin is None:
                stdin = os.open("/dev/null", os.O_RDONLY)
            for descriptor, standard in ((stdin, 0), (stdout, 1), (stderr, 2)):
                os.dup2(descriptor, standard)
            os.closerange(3, report)
            os.closerange(report + 1, os.sysconf("SC_OPEN_MAX"))
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        except BaseException as error:
            try:
                _start_report(report, error)
            finally:
                os._exit(127)
        os._exit(127)
    # Nothing of the runtime's or the tool's stays open here: not the
    # runtime's answer, not the tool's output, not the report.
    null = os.open("/dev/null", os.O_RDWR)
    for standard in (0, 1, 2):
        os.dup2(null, standard)
    low, high = sorted((ending, lifeline))
    os.closerange(3, low)
    os.closerange(low + 1, high)
    os.closerange(high + 1, os.sysconf("SC_OPEN_MAX"))
    tool_exit = os.pidfd_open(tool)
    poller = select.poll()
    poller.register(lifeline, select.POLLIN)
    poller.register(tool_exit, select.POLLIN)
    while True:
        for descriptor, _ in poller.poll():
            if descriptor == lifeline:
                os.kill(0, signal.SIGKILL)
            elif descriptor == tool_exit:
                poller.unregister(tool_exit)
                _, status = os.waitpid(tool, 0)
                os.write(ending, b"%d\n" % os.waitstatus_to_exitcode(status))


def _spawn(argv, cwd, env, stdin, stdout, stderr):
    """Starts `argv` in `cwd` in a session of its own, with the given
    standard descriptors (stdin None: /dev/null) and SIGPIPE and SIGXFSZ at
    their defaults. Nothing of ours but those three reaches the tool.

    The session is led by a keeper, a child of this process that starts the
    tool and stays until the group is killed: in a session of its own, no
    group signal meant for the runtime reaches the tool, and no one else knows
    it, so when this process ends without ending the group (killed, or
    stopped and then killed) the keeper does. The tool also gets SIGKILL
    should the keeper end first.

    Returns the keeper's process id, which is the group's, the descriptor the
    tool's exit status comes on, and the descriptor that keeps the keeper
    waiting; closing it ends the group."""
    set_death_signal = _death_signal_setter()
    pipes = []
    try:
        for _ in range(3):
            pipes.append(tuple(_above_standard(end) for end in os.pipe2(os.O_CLOEXEC)))
        keeper = os.fork()
    except OSError:
        for descriptor in (end for pipe in pipes for end in pipe):
            os.close(descriptor)
        raise
    (report_read, report_write), (ending_read, ending_write), (lifeline_read, lifeline_write) = pipes
    if keeper == 0:
        # A fork of the runtime: whatever happens, it never returns to the
        # runtime's code.
        try:
            _keep(argv, cwd, env, stdin, stdout, stderr, set_death_signal, report_write, ending_write,
                  lifeline_read)
        except BaseException as error:
            try:
                _start_report(report_write, error)
            finally:
                os._exit(127)
        os._exit(127)
    for descriptor in (report_write, ending_write, lifeline_read):
        os.close(descriptor)
    report = b""
    try:
        while True:
            chunk = os.read(report_read, 4096)
            if not chunk:
                break
            report += chunk
    finally:
        os.close(report_read)
    if report:
        try:
            os.killpg(keeper, signal.SIGKILL)  # not yet reaped: the group is still its own
        except (ProcessLookupError, PermissionError):
            pass
        os.waitpid(keeper, 0)
        os.close(ending_read)
        os.close(lifeline_write)
        code, _, filename = report.partition(b"\0")
        code = int(code or 0)
        if code:
            raise OSError(code, os.strerror(code), os.fsdecode(filename) or None)
        raise OSError("the tool could not be started")
    return keeper, ending_read, lifeline_write


class _Ending:
    """The tool's exit status as the keeper reports it."""

    def __init__(self, descriptor):
        self.descriptor = descriptor
        self.data = b""
        self.closed = False

    def read(self):
        try:
            chunk = os.read(self.descriptor, 64)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        if chunk:
            self.data += chunk
        else:
            self.close()  # the keeper is gone, killed with its group

    def close(self):
        if not self.closed:
            self.closed = True
            os.close(self.descriptor)

    @property
    def status(self):
        line, newline, _ = self.data.partition(b"\n")
        return int(line) if newline else None


def _reap(pid, pidfd, timeout):
    """The exit status of `pid` (minus the signal number for a signal), once
    it has ended within `timeout` seconds; None if it has not."""
    if not select.select([pidfd], [], [], timeout)[0]:
        return None
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def run(argv, cwd, env, signals, deadline=None, input_bytes=None, stdout_limit=1 << 20,
        stderr_limit=64 * 1024, stop_on_overflow=True):
    """Runs `argv` until it ends, its deadline passes (monotonic time), the
    runtime is asked to stop, or it prints more than `stdout_limit` bytes."""
    outcome = Outcome()
    # Our own pipes: the child gets one end of each, we keep the other,
    # non-blocking, and nothing of ours leaks into the child.
    out_read, out_write = (_above_standard(end) for end in os.pipe2(os.O_CLOEXEC))
    err_read, err_write = (_above_standard(end) for end in os.pipe2(os.O_CLOEXEC))
    in_read = in_write = None
    if input_bytes is not None:
        in_read, in_write = (_above_standard(end) for end in os.pipe2(os.O_CLOEXEC))
    try:
        leader, ending_read, lifeline = _spawn(argv, cwd, env, in_read, out_write, err_write)
    except (OSError, ValueError, TypeError) as error:
        for descriptor in (out_read, out_write, err_read, err_write, in_read, in_write):
            if descriptor is not None:
                os.close(descriptor)
        outcome.start_error = str(error)
        return outcome
    for descriptor in (out_write, err_write, in_read):
        if descriptor is not None:
            os.close(descriptor)
    outcome.started = True
    pidfd = os.pidfd_open(leader)
    ending = _Ending(ending_read)
    os.set_blocking(ending_read, False)

    out = _Reader(out_read, stdout_limit)
    err = _Reader(err_read, stderr_limit)
    for reader in (out, err):
        os.set_blocking(reader.descriptor, False)
    writer = in_write
    pending = memoryview(input_bytes or b"")
    if writer is not None:
        os.set_blocking(writer, False)
        if not pending:
            os.close(writer)
            writer = None

    def signal_group(number):
        try:
            os.killpg(leader, number)
        except (ProcessLookupError, PermissionError):
            pass

    kill_at = None
    drain_until = None
    killed_after_drain = False
    exited = False
    try:
        while True:
            now = time.monotonic()
            if not exited:
                status = ending.status
                if status is None and ending.closed:
                    # The keeper ended without a word, killed with its group.
                    status = _exit_status(leader)
                if status is not None:
                    exited = True
                    outcome.exit_status = status
            stop = signals.stop_requested or (deadline is not None and now >= deadline) \
                or (stop_on_overflow and out.overflow)
            if stop and not exited and not outcome.terminate_sent:
                outcome.timed_out = not signals.stop_requested and deadline is not None and now >= deadline
                outcome.terminate_sent = True
                signal_group(signal.SIGTERM)
                kill_at = now + TERMINATION_GRACE
            if kill_at is not None and not exited and now >= kill_at:
                signal_group(signal.SIGKILL)
                outcome.kill_sent = True
            if exited and drain_until is None:
                drain_until = now + DRAIN_INTERVAL
            if out.closed and err.closed and exited:
                break
            if drain_until is not None and now >= drain_until:
                if killed_after_drain:
                    outcome.cleanup_confirmed = False
                    break
                # Something of the group still holds the pipes: it goes, and
                # the pipes get one more short while to close.
                signal_group(signal.SIGKILL)
                killed_after_drain = True
                drain_until = now + DRAIN_INTERVAL / 2
                continue

            # The keeper's end stays readable once it has exited.
            descriptors = {}
            if not exited:
                if not ending.closed:
                    descriptors[ending.descriptor] = ending
                descriptors[pidfd] = "exit"
            for reader in (out, err):
                if not reader.closed:
                    descriptors[reader.descriptor] = reader
            poller = select.poll()
            signals.watch(poller)
            for descriptor in descriptors:
                poller.register(descriptor, select.POLLIN)
            if writer is not None:
                poller.register(writer, select.POLLOUT)
            timeouts = [_POLL_SLICE if kill_at is not None and not exited else None]
            for moment in (deadline, kill_at if not exited else None, drain_until):
                if moment is not None:
                    timeouts.append(max(0.0, moment - now))
            timeouts = [value for value in timeouts if value is not None]
            wait = min(timeouts) if timeouts else None
            events = poller.poll(None if wait is None else max(1, int(wait * 1000) + 1))
            for descriptor, event in events:
                if descriptor == writer:
                    try:
                        written = os.write(writer, pending[:65_536])
                        pending = pending[written:]
                    except BlockingIOError:
                        pass
                    except OSError:
                        pending = pending[:0]
                    if not pending:
                        os.close(writer)
                        writer = None
                elif descriptor == signals.wake_descriptor:
                    signals.clear_wakeups()
                elif isinstance(descriptors.get(descriptor), _Reader):
                    descriptors[descriptor].drain()
                elif descriptors.get(descriptor) is ending:
                    ending.read()
    finally:
        if writer is not None:
            os.close(writer)
        for reader in (out, err):
            if not reader.closed:
                reader.drain()
                reader.close()
        # Nothing of the tool keeps running once its answer is taken; the
        # keeper is still unreaped here, so the group is still its own.
        signal_group(signal.SIGKILL)
        status = _reap(leader, pidfd, DRAIN_INTERVAL)
        os.close(pidfd)
        ending.close()
        os.close(lifeline)
        if status is None:
            outcome.cleanup_confirmed = False
        elif outcome.exit_status is None:
            outcome.exit_status = status
    outcome.stdout = out.data()
    outcome.stdout_overflow = out.overflow
    outcome.stderr = err.data()
    return outcome
