#!/usr/bin/env python3
"""Prints the last lines of each failed test's output from the ctest JUnit reports
(*.junit.xml) found under a run folder, so a red summary says why, not only what.
    failed-test-tails.py RUN_FOLDER [LINES]
"""
import pathlib
import sys
import xml.etree.ElementTree as ET


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder = pathlib.Path(sys.argv[1])
    lines = int(sys.argv[2]) if len(sys.argv) == 3 else 25
    for report in sorted(folder.rglob("*.junit.xml")):
        stage = report.name[: -len(".junit.xml")]
        try:
            cases = ET.parse(report).getroot().iter("testcase")
        except ET.ParseError as error:
            print(f"---- {stage}: unreadable report {report}: {error}")
            continue
        for case in cases:
            if case.get("status") != "fail" and case.find("failure") is None:
                continue
            output = (case.findtext("system-out") or "").rstrip().splitlines()
            print(f"---- {stage}: {case.get('name')} failed; its last {lines} lines:")
            for line in output[-lines:]:
                print(f"  {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
