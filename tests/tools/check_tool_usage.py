#!/usr/bin/env python3
"""Runs the checkout's shell tools without their required argument (none at
all, and an empty one): each says how it is used, on one line of standard
error and nothing else (no shell line number), and ends with status 2, a
usage error, having done nothing.

usage: check_tool_usage.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

# The tool, as run from the checkout, and the usage line it prints.
TOOLS = [
    ("tools/link-free-roms", "usage: tools/link-free-roms <Roms folder> [<free ROM folder>]"),
    ("tools/configure-test", "usage: tools/configure-test BUILD_FOLDER"),
    ("tools/reliability-runs", "usage: tools/reliability-runs BUILD_FOLDER [REPEATS]"),
]


def main():
    source = sys.argv[1]
    failures = []
    for tool, usage in TOOLS:
        for arguments in ([], [""]):
            name = f"{tool} {' '.join(repr(a) for a in arguments)}".strip()
            # In a scratch folder: a tool that went on would leave something there.
            with tempfile.TemporaryDirectory() as scratch:
                result = subprocess.run([tool, *arguments], cwd=source, capture_output=True, text=True,
                                        timeout=60, env=dict(os.environ, TMPDIR=scratch))
                left = os.listdir(scratch)
            if result.returncode != 2:
                failures.append(f"{name}: status {result.returncode}, not 2")
            if result.stderr != usage + "\n":
                failures.append(f"{name}: standard error {result.stderr!r}, not {usage!r}")
            if result.stdout:
                failures.append(f"{name}: printed {result.stdout!r} on standard output")
            if left:
                failures.append(f"{name}: left {left} behind")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{len(TOOLS)} tools print their usage alone")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
