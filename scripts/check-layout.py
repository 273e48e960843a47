#!/usr/bin/env python3
"""Checks that the test tree mirrors the source tree, as CONTRIBUTING.md says, and that every
folder the README's layout table names is there.

The tests of native/X and installer/internal/X live in tests/X, those of tools/X in tests/tools/X;
the Windows-only ones in tests/win/X. tests/e2e and tests/win/e2e test the whole installer,
tests/support and tests/win/support hold what several folders' tests share.
"""
import argparse
import pathlib
import re
import sys

SHARED = {"e2e", "support"}


def source_folders(root):
    """The folder names tests may mirror: tests/X for native/X and installer/internal/X,
    tests/tools/X for tools/X."""
    names = set()
    for parent in ("native", "installer/internal"):
        names |= {p.name for p in (root / parent).iterdir() if p.is_dir()}
    tools = {"tools/" + p.name for p in (root / "tools").iterdir() if p.is_dir()}
    return names, tools


def test_folders(folder, skip=()):
    return {p.name for p in folder.iterdir() if p.is_dir() and p.name not in skip}


def check(root):
    problems = []
    names, tools = source_folders(root)
    tests = root / "tests"

    linux = test_folders(tests, skip={"win", "tools"}) - SHARED
    linux |= {"tools/" + name for name in test_folders(tests / "tools")}
    for missing in sorted((names | tools) - linux):
        problems.append(f"no tests/{missing} for the sources of {missing}")
    for stray in sorted(linux - names - tools):
        problems.append(f"tests/{stray} mirrors no source folder")

    windows = test_folders(tests / "win") - SHARED
    for stray in sorted(windows - names):
        problems.append(f"tests/win/{stray} mirrors no source folder")

    readme = (root / "README.md").read_text(encoding="utf-8")
    start = readme.index("## Layout")
    for line in readme[start:].splitlines():
        row = re.match(r"\| (`[^|]+`) \|", line)
        if not row:
            continue
        for named in re.findall(r"`([^`]+)`", row.group(1)):
            if not (root / named.rstrip("/")).exists():
                problems.append(f"README.md's layout names {named}, which is not there")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent))
    problems = check(pathlib.Path(parser.parse_args().root))
    for problem in problems:
        print("check-layout: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
