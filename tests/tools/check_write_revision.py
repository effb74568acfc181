#!/usr/bin/env python3
"""Runs tools/write-revision.cmake on made-up trees: a checkout gives its
commit and the commit's time, SOURCE_DATE_EPOCH sets the time, a tree outside
a checkout (or inside someone else's) gives zeros, and an unchanged tree
leaves the header untouched, so that nothing is compiled again.

usage: check_write_revision.py CMAKE WRITE_REVISION_SCRIPT
Exits 77 (skipped) without git.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

CMAKE, SCRIPT = sys.argv[1], sys.argv[2]


def write_header(source, output, epoch=None):
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch
    subprocess.run([CMAKE, f"-DSOURCE_DIR={source}", f"-DOUTPUT={output}", "-P", SCRIPT],
                   check=True, env=env, capture_output=True)
    return output.read_text()


def header(revision, time):
    return ("// Written by tools/write-revision.cmake at build time.\n"
            f'#define GLIMMERBOX_REVISION "[{revision}]"\n'
            f'#define GLIMMERBOX_BUILD_TIME "{time}"\n')


def main():
    if shutil.which("git") is None:
        print("SKIP: git is not installed")
        return 77
    failures = []

    def expect(name, got, wanted):
        if got != wanted:
            failures.append(f"{name}:\n  got    {got!r}\n  wanted {wanted!r}")

    with tempfile.TemporaryDirectory() as temp:
        root = pathlib.Path(temp)
        checkout = root / "checkout"
        (checkout / "sub").mkdir(parents=True)
        (checkout / "sub" / "file.txt").write_text("text\n")
        env = dict(os.environ, GIT_AUTHOR_NAME="a", GIT_AUTHOR_EMAIL="a@example.org", GIT_COMMITTER_NAME="a",
                   GIT_COMMITTER_EMAIL="a@example.org", GIT_AUTHOR_DATE="@1700000000 +0000",
                   GIT_COMMITTER_DATE="@1700000000 +0000")
        for command in (["init", "-q"], ["add", "."], ["commit", "-q", "-m", "one"]):
            subprocess.run(["git", "-C", str(checkout)] + command, check=True, env=env)
        head = subprocess.run(["git", "-C", str(checkout), "rev-parse", "HEAD"], check=True, env=env,
                              capture_output=True, text=True).stdout.strip()
        out = root / "out" / "Revision.h"
        out.parent.mkdir()

        expect("checkout", write_header(checkout, out), header(head[:10], "2023-11-14 22:13:20"))
        expect("SOURCE_DATE_EPOCH", write_header(checkout, out, "86400"), header(head[:10], "1970-01-02 00:00:00"))
        expect("inside another checkout", write_header(checkout / "sub", out), header("0000000000", "unknown"))
        plain = root / "plain"
        plain.mkdir()
        expect("no checkout", write_header(plain, out), header("0000000000", "unknown"))

        # The same tree again: the header keeps its time stamp.
        write_header(checkout, out)
        os.utime(out, (1000000000, 1000000000))
        write_header(checkout, out)
        expect("unchanged header's time", out.stat().st_mtime, 1000000000)
        expect("no file left beside it", sorted(p.name for p in out.parent.iterdir()), ["Revision.h"])

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
