#!/usr/bin/python3
"""Throughput of the full text-processing channel in characters per second, beside espeak-ng's
text-to-phoneme conversion (espeak-ng -q -x) on the same long English text.

usage: qnspeak_vs_espeak.py QNSPEAK [TEXT] [REPEAT] [--runs N] [--before QNSPEAK [--before-db DB]]

TEXT defaults to the GPL-3 licence text that Debian installs among its common licences; it is
repeated REPEAT times (default 4) so that start-up weighs little. The programs run in turns,
round after round (N rounds, default 5): on a shared machine each round sees the same load for
all of them. Each run's processor time (user and system, from the operating system) and wall
time are taken; printed are each program's median and best, and the median over the rounds of
espeak-ng's time over the speak tool's: the ratio the aims are stated in. --before adds a second
speak tool (an older build, with its own data base) to the same rounds.
"""
import os
import shutil
import statistics
import sys
import tempfile

from bench_run import run_once


def main(argv):
    args = list(argv[1:])
    opts = {}
    for key in ("--runs", "--before", "--before-db"):
        if key in args:
            i = args.index(key)
            opts[key] = args[i + 1]
            del args[i:i + 2]
    if not args:
        sys.stderr.write(__doc__)
        return 2
    qnspeak = args[0]
    source = args[1] if len(args) > 1 else "/usr/share/common-licenses/GPL-3"
    repeat = int(args[2]) if len(args) > 2 else 4
    rounds = int(opts.get("--runs", 5))
    with open(source, encoding="utf-8") as f:
        text = f.read() * repeat
    espeak = shutil.which("espeak-ng")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "text.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        programs = [("qnspeak", [qnspeak, "--plain", "-f", path])]
        if "--before" in opts:
            before = [opts["--before"], "--plain", "-f", path]
            if "--before-db" in opts:
                before[1:1] = ["--db", opts["--before-db"]]
            programs.append(("before", before))
        if espeak:
            programs.append(("espeak-ng", [espeak, "-q", "-x", "-f", path]))
        else:
            print("espeak-ng is not installed (setup.sh installs it): no comparison")
        times = {name: [] for name, _ in programs}
        for r in range(rounds):
            # The order turns each round, so that no program always follows the same one.
            for name, cmd in programs[r % len(programs):] + programs[:r % len(programs)]:
                wall, cpu, _ = run_once(cmd)
                times[name].append((cpu, wall))
        n = len(text)
        for name, _ in programs:
            cpu = [c for c, _ in times[name]]
            wall = [w for _, w in times[name]]
            print("%-10s %d characters: processor %.3f s median (%.3f best), %.0f characters/s;"
                  " wall %.3f s median (%.3f best)"
                  % (name, n, statistics.median(cpu), min(cpu), n / statistics.median(cpu),
                     statistics.median(wall), min(wall)))
        if espeak:
            for name, _ in programs:
                if name == "espeak-ng":
                    continue
                ratios = [e[0] / q[0] for e, q in zip(times["espeak-ng"], times[name])]
                walls = [e[1] / q[1] for e, q in zip(times["espeak-ng"], times[name])]
                print("ratio %-8s %.2f times espeak-ng's throughput (processor time, median of %d"
                      " rounds; %.2f by wall time)"
                      % (name, statistics.median(ratios), rounds, statistics.median(walls)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
