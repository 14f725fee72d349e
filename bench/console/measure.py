#!/usr/bin/env python3
"""The console under bad input, measured on the real app:

- windows: time from sending a `windows` command with N scene-less windows to its answer;
- long line: peak resident memory of an app that is sent one line of M MiB (a JSON array of
  numbers, the costliest to parse) and then a short request, read to the end;
- blocked exit: time from SIGTERM to the app's exit while its main thread is blocked writing to
  an output nobody reads.

Usage: bench/console/measure.py [build/velnor] [windows N] [line MiB]
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build", "velnor")
windows = int(sys.argv[2]) if len(sys.argv) > 2 else 320_000
line_mib = int(sys.argv[3]) if len(sys.argv) > 3 else 128


def start(data, **streams):
    return subprocess.Popen([binary, "--data", data], stdin=subprocess.PIPE,
                            stdout=streams.get("stdout", subprocess.PIPE),
                            stderr=subprocess.DEVNULL)


def answer_to(app, wanted):
    for line in app.stdout:
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if isinstance(message, dict) and message.get("id") == wanted:
            return message
    raise RuntimeError(f"no answer to {wanted}")


def measure_windows(data):
    app = start(data)
    app.stdout.readline()
    request = json.dumps({"id": 1, "os": "windows", "windows": [{}] * windows}) + "\n"
    began = time.monotonic()
    app.stdin.write(request.encode())
    app.stdin.flush()
    assert answer_to(app, 1)["windows"] == windows
    elapsed = time.monotonic() - began
    app.stdin.close()
    app.wait(timeout=60)
    print(f"windows: {windows} windows answered after {elapsed:.3f} s")


def measure_long_line(data):
    # The child's peak resident size comes from wait4's resource usage.
    app = start(data, stdout=subprocess.DEVNULL)
    chunk = b"0," * (1 << 19)  # 1 MiB
    app.stdin.write(b'{"id":1,"os":"state","pad":[')
    for _ in range(line_mib):
        app.stdin.write(chunk)
    app.stdin.write(b'0]}\n{"id":2,"os":"state"}\n')
    app.stdin.close()
    _, status, usage = os.wait4(app.pid, 0)
    app.returncode = os.waitstatus_to_exitcode(status)
    print(f"long line: {line_mib} MiB line, peak resident {usage.ru_maxrss / 1024:.1f} MiB, "
          f"exit {app.returncode}")


def measure_blocked_exit(data):
    app = start(data)
    app.stdout.readline()
    output = os.open(f"/proc/{app.pid}/fd/1", os.O_WRONLY | os.O_NONBLOCK)
    try:
        while True:
            os.write(output, b"\n" * 4096)
    except BlockingIOError:
        pass
    os.close(output)
    app.stdin.write(b'{"id":1,"call":"VelnorLegacyStore.isFullscreen"}\n')
    app.stdin.flush()
    deadline = time.monotonic() + 60
    # write(1, ...) on x86-64: the system call number 1 and the descriptor 1.
    while open(f"/proc/{app.pid}/syscall").read().split()[:2] != ["1", "0x1"]:
        if time.monotonic() > deadline:
            raise RuntimeError("the main thread never blocked")
        time.sleep(0.01)
    began = time.monotonic()
    app.send_signal(signal.SIGTERM)
    try:
        status = app.wait(timeout=60)
        print(f"blocked exit: exit {status} after {time.monotonic() - began:.3f} s")
    except subprocess.TimeoutExpired:
        print("blocked exit: still running 60 s after SIGTERM")
        app.kill()
        app.wait()


for measure in (measure_windows, measure_long_line, measure_blocked_exit):
    with tempfile.TemporaryDirectory() as folder:
        measure(folder)
