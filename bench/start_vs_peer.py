#!/usr/bin/env python3
"""Scrivlet's start against a peer tray application's, on one X server.

Starts Xvfb with tray_probe as the tray host, then runs Scrivlet and CopyQ
(Debian's copyq) in turns, seven runs each, each in a home of its own kept
from a first untimed run. It measures, per run:
  - exec to the tray icon's dock request, which the probe embeds at once;
  - the resident memory of the application's processes 3 s after exec;
  - the same after the application's main window was opened once (Scrivlet's
    Workspace from its tray menu, CopyQ's window by its own command).
It prints the medians and the GOAL lines of their ratios. Start-up is a ratio
to minimal_tray's, started in the same turns: a Qt Widgets program that only
shows a tray icon, the floor of any application built on the same toolkit
(CopyQ's start is printed beside it, for scale). Memory is a ratio to CopyQ's.

  start_vs_peer.py --build BUILD [--runs N]
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SETTLE = 3.0
DISPLAY = ":93"


def rss_kib(pid):
    """Resident memory of a process and all its descendants, in KiB."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    total, pending = 0, [pid]
    while pending:
        current = pending.pop()
        pending += children.get(current, [])
        try:
            with open("/proc/%d/status" % current) as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class Probe:
    def __init__(self, program, environment):
        self.process = subprocess.Popen([program], env=environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        if not self.process.stdout.readline().startswith("ready"):
            raise SystemExit("tray_probe did not take the tray")

    def next_dock(self, timeout):
        import select
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            return None
        words = self.process.stdout.readline().split()
        if len(words) != 5 or words[0] != "dock":
            return None
        return int(words[2]), int(words[3]), int(words[4])

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=5)


class App:
    def __init__(self, name, command, home_root, environment):
        self.name, self.command = name, command
        self.home = os.path.join(home_root, name)
        self.template = self.home + ".template"
        self.environment = environment

    def env(self):
        environment = dict(self.environment, HOME=self.home, XDG_RUNTIME_DIR=os.path.join(self.home, "run"),
                           XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                           XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                           XDG_CACHE_HOME=os.path.join(self.home, ".cache"))
        return environment

    def fresh_home(self):
        shutil.rmtree(self.home, ignore_errors=True)
        if os.path.isdir(self.template):
            shutil.copytree(self.template, self.home, symlinks=True)
        else:
            os.makedirs(os.path.join(self.home, "run"), mode=0o700)
        os.chmod(os.path.join(self.home, "run"), 0o700)

    def keep_home(self):
        shutil.rmtree(self.template, ignore_errors=True)
        shutil.copytree(self.home, self.template, symlinks=True,
                        ignore=lambda folder, names: [n for n in names if folder.endswith("/run")])


def skip_agent_setup(home):
    path = os.path.join(home, ".local", "share", "Scrivlet", "settings.json")
    with open(path) as document:
        text = document.read()
    skipped = re.sub(r'("improvementSetupStatus"\s*:\s*)"pending"', r'\1"skipped"', text)
    if skipped == text:
        raise SystemExit("the first run left no pending agent set-up in %s" % path)
    with open(path, "w") as document:
        document.write(skipped)


def open_window(app, process, icon):
    """Opens the application's main window once, as a user would."""
    if app.name == "minimal":
        return
    if app.name == "scrivlet":
        # The tray menu: its Workspace row.
        x, y = icon
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=app.env(), check=False)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "--delay", "40"] + ["Down"] * 7 + ["Return"], env=app.env(), check=False)
    else:
        subprocess.run(["copyq", "show"], env=app.env(), capture_output=True, timeout=10, check=False)


def stop(app, process):
    if app.name == "copyq":
        subprocess.run(["copyq", "exit"], env=app.env(), capture_output=True, timeout=10, check=False)
    else:
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run_once(app, probe, measure_window):
    app.fresh_home()
    started = time.monotonic_ns()
    process = subprocess.Popen(app.command, env=app.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    dock = probe.next_dock(10.0)
    if dock is None:
        stop(app, process)
        raise SystemExit("%s never docked a tray icon" % app.name)
    x, y, docked = dock
    remaining = started / 1e9 + SETTLE - time.monotonic()
    time.sleep(max(remaining, 0.0))
    memory = rss_kib(process.pid)
    window_memory = None
    if measure_window:
        open_window(app, process, (x, y))
        time.sleep(SETTLE)
        window_memory = rss_kib(process.pid)
    stop(app, process)
    return (docked - started) / 1e6, memory / 1024.0, window_memory / 1024.0 if window_memory else None


def goal(name, measured, target, floor_ms=None):
    print("GOAL %s %.4g x target %.4g %s%s" % (name, measured, target, "PASS" if measured <= target else "MISS",
                                              "" if floor_ms is None else " floor %.4g ms" % floor_ms))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=7)
    arguments = parser.parse_args()
    scrivlet = os.path.join(arguments.build, "src", "scrivlet")
    minimal = os.path.join(arguments.build, "bench", "minimal_tray")
    probe_program = os.path.join(arguments.build, "bench", "tray_probe")
    for needed in ("Xvfb", "copyq", "xdotool"):
        if shutil.which(needed) is None:
            print("start_vs_peer: %s is not installed; skipped" % needed)
            return 0

    workspace = tempfile.mkdtemp(prefix="scrivlet-start-")
    server = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus = None
    try:
        environment = {"PATH": "/usr/bin:/bin", "DISPLAY": DISPLAY, "LANG": "C.UTF-8"}
        # A desktop session has a session bus; without one, each application's
        # first D-Bus call would start a bus of its own.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=environment,
                               stdout=subprocess.PIPE, text=True)
        environment["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        for _ in range(50):
            if subprocess.run(["xdpyinfo"], env=environment, capture_output=True).returncode == 0 \
                    if shutil.which("xdpyinfo") else os.path.exists("/tmp/.X11-unix/X" + DISPLAY[1:]):
                break
            time.sleep(0.1)
        probe = Probe(probe_program, environment)
        apps = [App("scrivlet", [scrivlet], workspace, environment), App("copyq", ["copyq"], workspace, environment),
                App("minimal", [minimal], workspace, environment)]
        # A first, untimed run each: first-run set-up, files in the page cache.
        # The timed runs are a returning user's, who skipped Scrivlet's agent
        # set-up rather than meet it at every start.
        for app in apps:
            run_once(app, probe, False)
            if app.name == "scrivlet":
                skip_agent_setup(app.home)
            app.keep_home()
        results = {app.name: [] for app in apps}
        for index in range(arguments.runs):
            for app in (apps if index % 2 == 0 else apps[::-1]):
                results[app.name].append(run_once(app, probe, app.name != "minimal"))
        probe.close()
    finally:
        if bus is not None:
            bus.terminate()
            bus.wait()
        server.terminate()
        server.wait()
        shutil.rmtree(workspace, ignore_errors=True)

    medians = {name: [statistics.median(run[k] for run in runs if run[k] is not None) if name != "minimal" or k < 2
                      else None for k in range(3)] for name, runs in results.items()}
    for name, (start, memory, window) in medians.items():
        print("%-9s exec to tray icon %.1f ms, resident %.1f MB%s" % (
            name, start, memory, "" if window is None else ", %.1f MB with its window opened once" % window))
    ours, peer = medians["scrivlet"], medians["copyq"]
    floor = medians["minimal"][0]
    print("start to tray icon against the peer: Scrivlet %.3g x, minimal tray program %.3g x" % (
        ours[0] / peer[0], floor / peer[0]))
    goal("app.start_to_tray", ours[0] / floor, 1.8, floor)
    goal("app.memory_vs_peer", ours[1] / peer[1], 0.5)
    goal("app.memory_with_window_vs_peer", ours[2] / peer[2], 0.5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
