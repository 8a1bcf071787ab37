#!/usr/bin/python3
"""A short sentence's whole process, from start to exit with its WAV file written: the speak tool
beside flite's kal voice, and beside an older build of the speak tool.

usage: short_sentence_vs_flite.py QNSPEAK [--voice VOICE]
                                  [--before QNSPEAK [--before-db DB] [--before-voice VOICE]]
                                  [--runs N] [--text TEXT]

The programs run in turns, round after round (N rounds, default 21), so that each round sees the
same load on a shared machine. --voice names the speak tool's voice file, --before-voice the older
build's (a voice file holds its own text data base, which an older build may read only in part). Printed per program: the median and best wall time, the median
processor time and the median peak resident memory (from the operating system), and the median
over the rounds of the speak tool's wall time over flite's.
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
    for key in ("--runs", "--before", "--before-db", "--text", "--voice", "--before-voice"):
        if key in args:
            i = args.index(key)
            opts[key] = args[i + 1]
            del args[i:i + 2]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    text = opts.get("--text", "Hello, world.")
    rounds = int(opts.get("--runs", 21))
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "x.wav")
        programs = [("qnspeak", [args[0], "-w", wav, text])]
        if "--before" in opts:
            before = [opts["--before"], "-w", wav, text]
            if "--before-db" in opts:
                before[1:1] = ["--db", opts["--before-db"]]
            programs.append(("before", before))
        for name, key in (("qnspeak", "--voice"), ("before", "--before-voice")):
            for program, cmd in programs:
                if program == name and key in opts:
                    cmd[1:1] = ["--voice", opts[key]]
        flite = shutil.which("flite")
        if flite:
            programs.append(("flite", [flite, "-voice", "kal", "-t", text, "-o", wav]))
        else:
            print("flite is not installed (setup.sh installs it): no comparison")
        times = {name: [] for name, _ in programs}
        for r in range(rounds):
            for name, cmd in programs[r % len(programs):] + programs[:r % len(programs)]:
                times[name].append(run_once(cmd))
                if not os.path.exists(wav) or os.path.getsize(wav) <= 44:
                    sys.stderr.write("%s wrote no samples\n" % name)
                    return 1
                os.remove(wav)
        for name, _ in programs:
            wall = [w for w, _, _ in times[name]]
            cpu = [c for _, c, _ in times[name]]
            rss = [m for _, _, m in times[name]]
            print("%-8s wall %.1f ms median (%.1f best), processor %.1f ms, peak memory %.1f MB"
                  % (name, 1e3 * statistics.median(wall), 1e3 * min(wall),
                     1e3 * statistics.median(cpu), statistics.median(rss) / 1024.0))
        if flite:
            for name, _ in programs:
                if name == "flite":
                    continue
                ratio = statistics.median(
                    a[0] / b[0] for a, b in zip(times[name], times["flite"]))
                print("%-8s wall time over flite's: %.2f (median of %d rounds)"
                      % (name, ratio, rounds))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
