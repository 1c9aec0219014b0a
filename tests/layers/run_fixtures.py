#!/usr/bin/env python3
"""Runs scripts/check_layers.py on every tree under fixtures/.

Each fixture is <name>/app/ plus <name>/expected.txt with the exact
violation lines the checker must print; an empty file means the tree is
clean and the checker must exit 0.
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, os.pardir, os.pardir, "scripts", "check_layers.py")
FIXTURES = os.path.join(HERE, "fixtures")


def run(case):
    folder = os.path.join(FIXTURES, case)
    with open(os.path.join(folder, "expected.txt"), encoding="utf-8") as f:
        expected = [line for line in f.read().splitlines() if line]
    # Run from the fixture so paths come out as app/..., as they do in the repository.
    result = subprocess.run([sys.executable, CHECKER, "--root", "app"], cwd=folder,
                            capture_output=True, text=True)
    lines = result.stdout.splitlines()
    summary = [line for line in lines if line.startswith("check_layers:")]
    found = [line for line in lines if not line.startswith("check_layers:")]
    problems = []
    want_rc = 1 if expected else 0
    if result.returncode != want_rc:
        problems.append(f"exit code {result.returncode}, expected {want_rc}")
    if len(summary) != 1:
        problems.append("expected one summary line")
    if result.stderr:
        problems.append("stderr: " + result.stderr.strip())
    for line in expected:
        if line not in found:
            problems.append("missing:    " + line)
    for line in found:
        if line not in expected:
            problems.append("unexpected: " + line)
    return problems


def main():
    cases = sorted(d for d in os.listdir(FIXTURES) if os.path.isdir(os.path.join(FIXTURES, d)))
    failed = 0
    for case in cases:
        problems = run(case)
        print(("FAIL " if problems else "ok   ") + case)
        for p in problems:
            print("     " + p)
        failed += bool(problems)
    if "good" not in cases:
        print("FAIL the clean tree 'good' is missing")
        failed += 1
    print(f"{len(cases) - failed} of {len(cases)} fixture trees as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
