#!/usr/bin/env python3
"""Start-up of the app: time from process start to the console's "started" line, and the
resident memory right after it. Prints each run and the median of the runs.

Usage: bench/app-startup/measure.py [build/velnor] [runs]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "velnor")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5

times, rss = [], []
for run in range(runs + 1):  # the first run warms the file cache and is not counted
    with tempfile.TemporaryDirectory() as data:
        began = time.monotonic()
        app = subprocess.Popen([binary, "--data", data], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = app.stdout.readline()
        elapsed = time.monotonic() - began
        assert json.loads(line).get("host") == "started", line
        with open(f"/proc/{app.pid}/status") as status:
            kib = next(int(l.split()[1]) for l in status if l.startswith("VmRSS:"))
        app.stdin.close()
        assert app.wait(timeout=20) == 0
    if run:
        times.append(elapsed * 1000)
        rss.append(kib / 1024)
        print(f"run {run}: started after {elapsed * 1000:.1f} ms, resident {kib / 1024:.1f} MiB")
print(f"median of {runs}: started after {statistics.median(times):.1f} ms, "
      f"resident {statistics.median(rss):.1f} MiB")
