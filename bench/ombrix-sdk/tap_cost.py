#!/usr/bin/env python3
"""A tap's cost from the console, measured on the real app.

The push client is left unconfigured, so nothing is reported and the statistics queue only grows.
For each queue length N the app is started on a fresh data folder, N/2 taps (`respond` with
"default": a click and an open, two queued events) fill the queue, and then the time from writing
one more tap to its answer is taken for a run of taps, one at a time (median and 90th percentile).

With --after-kill, for each N the app fills the queue with N events, is killed with SIGKILL right
after the last answer (so whatever the defaults store has not folded into its file is left in its
journal), and is started again on the same folder: the start (to the host's start line), the
first tap's answer, and the new process's peak resident memory are printed, with the sizes of the
defaults file and its journal as the killed app left them. The same follows for an app that ended
its input instead (its store written whole at its end): what a start costs without a journal.

With --configured, the push client is configured against a service that is not there (a closed
port on this machine) and holds a device token, so that from 10 queued events on every tap also
starts a report of the whole queue, which fails.

Usage: bench/ombrix-sdk/tap_cost.py [build/velnor] [queue lengths ...] [--taps K] [--after-kill]
                                    [--configured]
"""
import json
import os
import plistlib
import socket
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
taps = 200
after_kill = "--after-kill" in args
if after_kill:
    args.remove("--after-kill")
configured = "--configured" in args
if configured:
    args.remove("--configured")


def closed_port():
    """A port on the loopback address that nothing listens on (bound, then let go)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
if "--taps" in args:
    index = args.index("--taps")
    taps = int(args[index + 1])
    del args[index:index + 2]
binary = args[0] if args and not args[0].isdigit() else os.path.join(here, "..", "..", "build",
                                                                       "velnor")
lengths = [int(a) for a in args if a.isdigit()] or [10, 100, 1000, 6000]
package = os.path.join(os.path.dirname(os.path.abspath(binary)), "Velnordev.app")
if not os.path.isdir(package):
    package = os.path.join(here, "..", "..", "build", "Velnordev.app")


class App:
    def __init__(self, data):
        if configured and not os.path.exists(os.path.join(data, "Library")):
            # A device token, as a registration would have stored it: reports then go out.
            folder = os.path.join(data, "Library", "Preferences")
            os.makedirs(folder, mode=0o700)
            with open(os.path.join(folder, "im.velnor.dev.plist"), "wb") as out:
                plistlib.dump({"OmbrixSDK.DeviceToken": "bench-token"}, out)
        self.process = subprocess.Popen([binary, "--data", data, "--package", package], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.next_id = 0
        began = time.perf_counter()
        self.process.stdout.readline()  # the host's start line
        self.started_in = time.perf_counter() - began
        if configured:
            self.call("OmbrixReactNativeSDK.configure",
                      [{"appId": "bench", "appKey": "bench",
                        "baseURL": f"https://127.0.0.1:{closed_port()}/api/v1"}])

    def call(self, function, args):
        self.next_id += 1
        wanted = self.next_id
        request = {"id": wanted, "call": function, "args": args}
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()
        for line in self.process.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if isinstance(message, dict) and message.get("id") == wanted:
                if "error" in message or "throw" in message:
                    raise RuntimeError(f"call refused: {message}")
                return message
        raise RuntimeError(f"no answer to {wanted}")

    def tap(self, key):
        self.next_id += 1
        wanted = self.next_id
        request = {"id": wanted, "os": "respond", "action": "default",
                   "userInfo": {"aps": {"alert": {"title": "t", "body": "b"}},
                                "push_log_id": str(100000 + wanted), "dedup_key": key}}
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()
        for line in self.process.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if isinstance(message, dict) and message.get("id") == wanted:
                if not message.get("ok"):
                    raise RuntimeError(f"tap refused: {message}")
                return
        raise RuntimeError(f"no answer to {wanted}")

    def peak_rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def kill(self):
        self.process.kill()
        self.process.wait(timeout=60)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def measure(length):
    data = tempfile.mkdtemp(prefix="velnor-tap-cost-")
    try:
        app = App(data)
        for i in range(length // 2):
            app.tap(f"fill-{i}")
        times = []
        for i in range(taps):
            began = time.perf_counter()
            app.tap(f"timed-{i}")
            times.append(time.perf_counter() - began)
        app.close()
    finally:
        shutil.rmtree(data, ignore_errors=True)
    times.sort()
    median = statistics.median(times) * 1e3
    p90 = times[int(len(times) * 0.9)] * 1e3
    print(f"queue {length:6d}: a tap answers in {median:7.3f} ms (median), {p90:7.3f} ms (p90),"
          f" over {taps} taps")


def preferences_sizes(data):
    sizes = {}
    folder = os.path.join(data, "Library", "Preferences")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        sizes[name] = os.path.getsize(os.path.join(folder, name))
    return sizes


def measure_after_kill(length, kill=True):
    data = tempfile.mkdtemp(prefix="velnor-tap-kill-")
    try:
        app = App(data)
        for i in range(length // 2):
            app.tap(f"fill-{i}")
        filled_rss = app.peak_rss_kib()
        if kill:
            app.kill()
        else:
            app.close()
        left = preferences_sizes(data)
        began = time.perf_counter()
        app = App(data)
        started = time.perf_counter() - began
        tapped = time.perf_counter()
        app.tap("after-kill")
        first = time.perf_counter() - tapped
        rss = app.peak_rss_kib()
        app.close()
    finally:
        shutil.rmtree(data, ignore_errors=True)
    files = ", ".join(f"{name} {size / 1e6:.2f} MB" for name, size in left.items())
    how = "after kill -9" if kill else "after an end "
    print(f"queue {length:6d} {how}: start {started * 1e3:8.1f} ms, first tap"
          f" {first * 1e3:8.1f} ms, peak RSS {rss / 1024:6.1f} MiB (filling app {filled_rss / 1024:6.1f}"
          f" MiB); left: {files}")


for n in lengths:
    if after_kill:
        measure_after_kill(n)
        measure_after_kill(n, kill=False)
    else:
        measure(n)
