#!/usr/bin/env python3
"""What the device's data looks like after the app is killed (SIGKILL) while it hands settings
over to the share extension, again and again; then after one more start and one more write.

Each round starts `build/velnor --data DIR`, sends a burst of VelnorShare.writeSettings lines
(every one writes the app group's suite and four archive files atomically) and kills the app
with SIGKILL after a short, varying delay. Before the first round the data root, the app group's
container and its "share" folder are loosened to 0755/0777 to see what a start and a write make
of them, and loosened again before the last start. Prints the temporary files of interrupted
atomic writes found after each kill (all of which an app that never removes them would keep),
after the last start and after one more write, and the folders' modes.

Usage: bench/share-writes/kill-during-writes.py [build/velnor] [rounds]
"""
import json
import os
import random
import signal
import stat
import subprocess
import sys
import tempfile
import time

binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "velnor")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 50
GROUP = "group.im.velnor.dev"


def temporary_files(root):
    """Hidden files beside the suite and the archives that are not the files themselves."""
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            if name.startswith(".") and (".plist." in name or ".archive." in name):
                found.append(os.path.join(folder, name))
    return found


def modes(root):
    container = os.path.join(root, "AppGroups", GROUP)
    folders = {"data root": root, "container": container,
               "share": os.path.join(container, "share"),
               "suite folder": os.path.join(container, "Library", "Preferences")}
    return {label: (oct(stat.S_IMODE(os.stat(path).st_mode)) if os.path.exists(path) else "-")
            for label, path in folders.items()}


def start(data):
    app = subprocess.Popen([binary, "--data", data], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in app.stdout:
        if line.startswith("{") and json.loads(line).get("host") == "started":
            return app
    raise RuntimeError("the app did not start")


def write_settings(app, request, value):
    settings = {"language": value, "chatList": value * 40, "upLoadUrl": value,
                "fileUpLoadUrl": value}
    app.stdin.write(json.dumps({"id": request, "call": "VelnorShare.writeSettings",
                                "args": [settings]}) + "\n")


def loosen(data):
    os.chmod(data, 0o755)
    share = os.path.join(data, "AppGroups", GROUP, "share")
    os.makedirs(share, exist_ok=True)
    for folder in (os.path.join(data, "AppGroups"), os.path.dirname(share), share):
        os.chmod(folder, 0o777)


with tempfile.TemporaryDirectory() as data:
    loosen(data)
    print("before the first start:", modes(data))

    rng = random.Random(1)
    most = 0
    seen = set()
    for round_ in range(rounds):
        app = start(data)
        for request in range(200):
            write_settings(app, request, f"round {round_} write {request} " + "x" * 200)
        app.stdin.flush()
        time.sleep(rng.uniform(0.005, 0.06))
        app.send_signal(signal.SIGKILL)
        app.wait()
        left = temporary_files(data)
        most = max(most, len(left))
        seen.update(left)
    print(f"after {rounds} kills: {len(temporary_files(data))} temporary files; "
          f"{len(seen)} different ones were found after the kills (at most {most} at once)")

    loosen(data)
    print("loosened again:", modes(data))
    app = start(data)
    print(f"after one more start: {len(temporary_files(data))} temporary files;", modes(data))
    write_settings(app, 1, "final")
    app.stdin.flush()
    for line in app.stdout:
        if line.startswith("{") and json.loads(line).get("id") == 1:
            print("write answered:", line.strip())
            break
    print(f"after one more write: {len(temporary_files(data))} temporary files;", modes(data))
    app.stdin.close()
    app.wait(timeout=20)
    for path in temporary_files(data):
        print("  left:", os.path.relpath(path, data))
