#!/usr/bin/env python3
"""A tap's cost from the console, measured on the real app.

The push client is left unconfigured, so nothing is reported and the statistics queue only grows.
For each queue length N the app is started on a fresh data folder, N/2 taps (`respond` with
"default": a click and an open, two queued events) fill the queue, and then the time from writing
one more tap to its answer is taken for a run of taps, one at a time (median and 90th percentile).

Usage: bench/ombrix-sdk/tap_cost.py [build/velnor] [queue lengths ...] [--taps K]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
taps = 200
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
        self.process = subprocess.Popen([binary, "--data", data, "--package", package], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.process.stdout.readline()  # the host's start line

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


for n in lengths:
    measure(n)
