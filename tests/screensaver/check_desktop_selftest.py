#!/usr/bin/env python3
"""Checks the desktop checks (check_desktop.py) themselves.

usage: check_desktop_selftest.py GLIMMERBOX2 SOURCE_DIR

Their X server never resets: what a client set on the root window is still
there once that client has left. A server that resets when its last client
leaves drops the clients connecting at that moment, such as a saver
starting while a check's xdotool call ends.

When a saver fails, they show what it wrote on standard output and on
standard error and how it ended: its status, or that it was still running.
Each case runs one check with a stand-in for the saver, a shell script that
writes a line on each stream, then ends with status 3 or keeps running
without a window. In the settings dialog's case the stand-in fails "/c"
alone and hands every other run to the real saver, so that the check fails
in its second half.

A saver slow to start (the stand-in waits three seconds before it hands
the run to the real saver, as a loaded machine may make it) still passes
the signals check: a signal is sent once the saver catches it.
Exits 77 (skipped) when a tool is missing.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# The checks' own helpers, imported without leaving compiled files in the checkout.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_desktop  # noqa: E402

SKIP = 77
OUT = "words on standard output"
ERR = "words on standard error"

STAND_IN = """#!/bin/sh
case "$RUNS" in
  late) sleep 3; exec "$REAL_SAVER" "$@" ;;
  /c) case " $* " in *" /c "*) ;; *) exec "$REAL_SAVER" "$@" ;; esac ;;
esac
echo "{out}"
echo "{err}" >&2
if [ "$ENDS" = exit ]; then exit 3; fi
exec sleep 600
""".format(out=OUT, err=ERR)

# The check; which runs of the stand-in fail ("/c" alone or all; "late":
# none, each starting late); how a failing one ends (status 3, or running
# on); the check's status; the lines it must print.
FAILED = [repr(OUT + "\n"), repr(ERR + "\n")]
CASES = [
    ("dialog", "/c", "exit", 1,
     ["FAIL: /c showed no settings dialog", "the saver (/c) ended with status 3"] + FAILED),
    ("dialog", "all", "run", 1,
     ["FAIL: the settings dialog did not appear", "the saver (--config) was still running; the check ended it"] +
     FAILED),
    ("signals", "all", "exit", 1,
     ["FAIL: --config: ended by itself before SIGINT", "the saver (--config) ended with status 3"] + FAILED),
    ("monitors", "all", "run", 1,
     ["FAIL: no picture of the machine", "the saver (--root --machine 48k) was still running; the check ended it"] +
     FAILED),
    ("fullscreen", "all", "exit", 1,
     ["FAIL: the saver ended by itself", "the saver (--root --machine 48k) ended with status 3"] + FAILED),
    ("signals", "late", "", 0,
     ["--window-id SIGINT: status 130", "--window-id SIGTERM: status 143", "--headless SIGINT: status 130"]),
]


def server_keeps_what_a_client_left():
    """Whether a property one client set on the root window of the checks'
    X server is still there for the next client; None when libX11 cannot be
    reached."""
    x11 = check_desktop.xlib()
    if x11 is None:
        return None
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                       ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_void_p)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = check_desktop.Display()
    try:
        client = x11.XOpenDisplay(display.name.encode())
        if not client:
            return None
        x11.XChangeProperty(client, x11.XDefaultRootWindow(client), x11.XInternAtom(client, b"GLIMMERBOX_KEPT", 0),
                            x11.XInternAtom(client, b"STRING", 0), 8, 0, b"kept", 4)
        x11.XSync(client, 0)
        x11.XCloseDisplay(client)
        # A server that resets does so once it sees the client leave; one
        # connecting meanwhile is dropped, and tries again.
        time.sleep(1)
        for _ in range(50):
            client = x11.XOpenDisplay(display.name.encode())
            if client:
                break
            time.sleep(0.1)
        if not client:
            return False
        kind, unit = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        x11.XGetWindowProperty(client, x11.XDefaultRootWindow(client), x11.XInternAtom(client, b"GLIMMERBOX_KEPT", 0),
                               0, 16, 0, 0, ctypes.byref(kind), ctypes.byref(unit), ctypes.byref(count),
                               ctypes.byref(after), ctypes.byref(data))
        kept = bool(data.value) and ctypes.string_at(data, count.value) == b"kept"
        if data.value:
            x11.XFree(data)
        x11.XCloseDisplay(client)
        return kept
    finally:
        display.close()


def run_case(check, source, stand_in, runs, ends, results, index):
    env = dict(os.environ, RUNS=runs, ENDS=ends)
    # In a process group of its own: a check that overruns is ended with its
    # X server and savers.
    run = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "check_desktop.py"), check,
                            stand_in, source], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           start_new_session=True)
    try:
        output = run.communicate(timeout=240)[0]
        results[index] = (run.returncode, output)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        results[index] = (None, "still running after 240 s: " + run.communicate()[0])


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    program, source = os.path.abspath(sys.argv[1]), sys.argv[2]
    for tool in ("Xvfb", "xdotool", "import", "compare", "convert"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed (tools/install-deps --test-tools)")
            return SKIP
    with tempfile.TemporaryDirectory() as folder:
        stand_in = os.path.join(folder, "Glimmerbox2")
        with open(stand_in, "w") as f:
            f.write(STAND_IN)
        os.chmod(stand_in, 0o755)
        os.environ["REAL_SAVER"] = program
        # Each check has an X server of its own: the cases run side by side.
        results = [None] * len(CASES)
        threads = [threading.Thread(target=run_case, args=(check, source, stand_in, runs, ends, results, index))
                   for index, (check, runs, ends, _, _) in enumerate(CASES)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    failures = 0
    kept = server_keeps_what_a_client_left()
    if kept is False:
        failures += 1
        print("FAIL: the checks' X server forgot what a client set once it had left: it resets")
    elif kept:
        print("the checks' X server keeps what a client set after it has left")
    for (check, runs, ends, expected_status, expected), (status, output) in zip(CASES, results):
        case = f"{check} with the stand-in (runs: {runs}{', ' + ends if ends else ''})"
        if status == SKIP:
            print(f"{case}: skipped by the check")
            continue
        missing = [text for text in expected if text not in output]
        if status != expected_status or missing:
            failures += 1
            print(f"FAIL: {case}: status {status}, not {expected_status}; missing {missing}; it printed:\n{output}")
        else:
            print(f"{case}: status {status}, and it printed what it should")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
