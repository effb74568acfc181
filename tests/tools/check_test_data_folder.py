#!/usr/bin/env python3
"""Checks the test data folder the tests read ($GLIMMERBOX_TEST_DATA, else
the shared folder beside the checkout) against tests/test-data.sha256 with
tools/check-test-data: every listed file there, with its listed size and
SHA-256. A folder that is not there, or holds neither roms/ nor testdata/
(the empty folder of the run without the data), is a clone without the
data: the check is skipped (exit 77), naming the folder. A folder that
lacks some listed files but holds none that differ is skipped likewise,
naming each missing file; a file that differs fails the check.

usage: check_test_data_folder.py SOURCE_DIR
"""
import os
import subprocess
import sys

SKIP = 77
NAME = "tools.test_data_matches_list"


def data_folder(source):
    """The folder the tests read. With $GLIMMERBOX_TEST_DATA_USERS naming a
    file, this check's name is added to it, as the C++ tests add theirs, so
    that ./build.sh test runs it again without the data."""
    users = os.environ.get("GLIMMERBOX_TEST_DATA_USERS")
    if users:
        with open(users, "a") as listing:
            listing.write(NAME + "\n")
    return os.environ.get("GLIMMERBOX_TEST_DATA") or os.path.join(source, "..", "shared")


def main():
    source = sys.argv[1]
    folder = os.path.normpath(data_folder(source))
    if not any(os.path.isdir(os.path.join(folder, top)) for top in ("roms", "testdata")):
        print(f"SKIP: test data folder not found: {folder} (no roms/ or testdata/ there)")
        return SKIP
    tool = os.path.join(source, "tools", "check-test-data")
    checked = subprocess.run([sys.executable, tool, folder], timeout=300, capture_output=True, text=True)
    sys.stdout.write(checked.stdout)
    sys.stderr.write(checked.stderr)
    lines = checked.stdout.splitlines()
    missing = [line.split(None, 1)[1] for line in lines if line.startswith("missing:")]
    different = [line for line in lines if line.startswith("different:")]
    # A folder that lacks files but holds no other bytes is a partial one, as
    # every other test takes it: the check is skipped, naming what it lacks.
    if checked.returncode == 1 and missing and not different:
        print("SKIP: test material not found: " + ", ".join(missing))
        return SKIP
    return checked.returncode


if __name__ == "__main__":
    sys.exit(main())
