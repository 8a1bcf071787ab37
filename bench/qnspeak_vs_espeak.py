#!/usr/bin/python3
"""Throughput of the full text-processing channel in characters per second, beside espeak-ng's
text-to-phoneme conversion (espeak-ng -q -x) on the same long English text.

usage: qnspeak_vs_espeak.py QNSPEAK [TEXT] [REPEAT]

TEXT defaults to the GPL-3 licence text that Debian installs among its common licences; it is
repeated REPEAT times (default 4) so that start-up weighs little. Each program runs three times
and its best time counts. Prints both rates and their ratio.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def best_time(cmd, runs=3):
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        dt = time.perf_counter() - t0
        if p.returncode != 0:
            sys.stderr.write("%s failed: %s\n" % (cmd[0], p.stderr.decode(errors="replace")))
            sys.exit(1)
        best = dt if best is None else min(best, dt)
    return best


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    qnspeak = argv[1]
    source = argv[2] if len(argv) > 2 else "/usr/share/common-licenses/GPL-3"
    repeat = int(argv[3]) if len(argv) > 3 else 4
    with open(source, encoding="utf-8") as f:
        text = f.read() * repeat
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "text.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        ours = best_time([qnspeak, "--plain", "-f", path])
        print("qnspeak (full channel): %d characters in %.3f s: %.0f characters/s"
              % (len(text), ours, len(text) / ours))
        espeak = shutil.which("espeak-ng")
        if not espeak:
            print("espeak-ng is not installed (setup.sh installs it): no comparison")
            return 0
        theirs = best_time([espeak, "-q", "-x", "-f", path])
        print("espeak-ng -q -x:        %d characters in %.3f s: %.0f characters/s"
              % (len(text), theirs, len(text) / theirs))
        print("ratio: %.2f times espeak-ng's throughput" % (theirs / ours))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
