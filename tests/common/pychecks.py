"""Counting checks for the Python test scripts run by CTest: each failed check is printed as it
happens, and finish() prints the "N passed, N failed" line and exits 1 when any failed."""
import sys

_failures = []
_count = [0]


def check(ok, what):
    _count[0] += 1
    if not ok:
        _failures.append(what)
        print("FAIL:", what)


def finish():
    print("%d passed, %d failed" % (_count[0] - len(_failures), len(_failures)))
    sys.exit(1 if _failures else 0)
