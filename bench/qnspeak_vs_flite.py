#!/usr/bin/python3
"""The speak tool beside flite (Debian's flite, its kal voice), whole processes on one core each.

usage: qnspeak_vs_flite.py [options]

Rows, each a command of ours against flite's for the same text, both writing a WAV file:
  text         qnspeak -f TEXT -w OUT.wav (the default voice)     flite -voice kal -f TEXT -o OUT.wav
  text, VOICE  the same with each --voice given
  short        qnspeak -w OUT.wav "Hello, world."                 flite -voice kal -t "..." -o OUT.wav
  short, no neural letter-to-sound: the default voice file without the neural model's objects
               (made with qn_tpdb remove), so that its start-up cost shows apart

The runs are paired, ours then flite's (A B A B ...), each process pinned to the same core with
taskset; the figure of a row is the median of the per-pair ratios, of processor time (user +
system, from the process's own accounting) for the long text and of wall time for the short
sentence. TEXT is the first --bytes bytes (6000) of the GPL-3 text Debian installs.

Beside the ratios: the time to first audio after QNDREN_engine_channel_speak as the speak tool's
--stats reports it (median), and peak memory of each command in a run of its own: the peak
resident set (ru_maxrss, which counts the pages of the mapped voice file the run touched) and
the peak of the process's own memory (RssAnon, polled every millisecond), against flite's.

--before QNSPEAK sets a second speak tool (an older build) beside the first in the same pairs,
so that a change is measured before and after in one run. --instructions also counts the
instructions of each of our commands under callgrind (valgrind), which the load of a shared
machine does not change.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SHORT = "Hello, world."
NEURAL_LTS = ["TPOBJ_JSON:en:us:lts:info", "TPOBJ_JSON:en:us:lts:symbol", "TPOBJ_JSON:en:us:lts:memo",
              "TPOBJ_F32TABLE:en:us:lts:encoder:params", "TPOBJ_F32TABLE:en:us:lts:decoder:params"]


def run(cmd, core):
    """Wall seconds, processor seconds (user + system), peak resident kB and stderr."""
    full = ["taskset", "-c", str(core)] + cmd if core is not None else cmd
    t0 = time.perf_counter()
    p = subprocess.Popen(full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.stderr.write("%s failed (%d): %s\n" % (" ".join(cmd), p.returncode, err.decode(errors="replace")))
        sys.exit(1)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, err.decode(errors="replace")


def peak_own_memory(cmd, core):
    """Peak RssAnon (kB) of a run, polled from /proc every millisecond, and its peak resident set."""
    full = ["taskset", "-c", str(core)] + cmd if core is not None else cmd
    p = subprocess.Popen(full, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = [0]

    def poll():
        path = "/proc/%d/status" % p.pid
        while True:
            try:
                with open(path) as f:
                    for line in f:
                        if line.startswith("RssAnon:"):
                            peak[0] = max(peak[0], int(line.split()[1]))
            except OSError:
                return
            time.sleep(0.001)

    watcher = threading.Thread(target=poll)
    watcher.start()
    _, _, usage = os.wait4(p.pid, 0)
    watcher.join()
    return peak[0], usage.ru_maxrss


def first_audio(stderr):
    """The speak tool's --stats figure: seconds from the speak call to its first audio."""
    for line in stderr.splitlines():
        words = line.split()
        if "first_audio_s" in words:
            return float(words[words.index("first_audio_s") + 1])
    return float("nan")


def instructions(cmd, tmp):
    out = os.path.join(tmp, "callgrind.out")
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in r.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1].strip())
    return -1


def tpdb_index(tool, db):
    out = subprocess.run([tool, "index", db], check=True, capture_output=True, text=True).stdout
    index = {}
    for line in out.splitlines():
        if " = " in line:
            name, at = line.rsplit(" = ", 1)
            index[name] = int(at)
    return index


def without_neural_lts(tool, voice, tmp):
    """A copy of the voice file without the neural letter-to-sound objects, its voice object put
    back on a 4-byte boundary (as the voice builder leaves it) so that it still maps."""
    bare = os.path.join(tmp, "no_neural_lts.tpdb")
    shutil.copy(voice, bare)
    for name in NEURAL_LTS:
        subprocess.run([tool, "remove", bare, name], check=True, stdout=subprocess.DEVNULL)
    index = tpdb_index(tool, bare)
    objects = [n for n in index if n.startswith("TPOBJ_USELVOICE:")]
    figures = [n for n in index if n.startswith("TPOBJ_JSON:") and n.endswith(":voice:build")]
    if not objects or not figures:
        return bare
    voice_obj, figures_obj = objects[0], figures[0]
    parts = {}
    for name in (figures_obj, voice_obj):
        parts[name] = os.path.join(tmp, name.replace(":", "_"))
        subprocess.run([tool, "extract", bare, name, parts[name]], check=True, stdout=subprocess.DEVNULL)
    for pad in range(4):
        for name in (voice_obj, figures_obj):
            subprocess.run([tool, "remove", bare, name], check=True, stdout=subprocess.DEVNULL)
        with open(parts[figures_obj], "ab") as f:
            f.write(b" " * (1 if pad else 0))
        for name in (figures_obj, voice_obj):
            subprocess.run([tool, "put", bare, name, parts[name]], check=True, stdout=subprocess.DEVNULL)
        if (tpdb_index(tool, bare)[voice_obj] + 4) % 4 == 0:
            break
    return bare


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--qnspeak", default="build/tools/qnspeak")
    ap.add_argument("--before", help="an older speak tool measured in the same pairs")
    ap.add_argument("--voice", action="append", default=[], help="another voice file for the text row")
    ap.add_argument("--default-voice", default="build/data/voice/slt16.tpdb",
                    help="the speak tool's default voice file (the short row without neural letter-to-sound is made from it)")
    ap.add_argument("--qn-tpdb", default="build/tools/qn_tpdb")
    ap.add_argument("--text", default="/usr/share/common-licenses/GPL-3")
    ap.add_argument("--bytes", type=int, default=6000)
    ap.add_argument("--runs", type=int, default=7, help="pairs per row")
    ap.add_argument("--core", type=int, default=os.cpu_count() - 1)
    ap.add_argument("--instructions", action="store_true")
    a = ap.parse_args()

    flite = shutil.which("flite")
    if not flite:
        print("flite is not installed (setup.sh installs it): no comparison")
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        text = os.path.join(tmp, "text.txt")
        with open(a.text, "rb") as f:
            data = f.read(a.bytes)
        with open(text, "wb") as f:
            f.write(data)
        ours_wav, theirs_wav = os.path.join(tmp, "ours.wav"), os.path.join(tmp, "flite.wav")
        tools = [("qnspeak", a.qnspeak)] + ([("before", a.before)] if a.before else [])

        def ours_text(tool, voice=None):
            return [tool] + (["--voice", voice] if voice else []) + ["--stats", "-f", text, "-w", ours_wav]

        def ours_short(tool, voice=None):
            return [tool] + (["--voice", voice] if voice else []) + ["--stats", "-w", ours_wav, SHORT]

        rows = [("text", "cpu", lambda t: ours_text(t), [flite, "-voice", "kal", "-f", text, "-o", theirs_wav])]
        for v in a.voice:
            rows.append(("text, " + os.path.basename(v), "cpu", lambda t, v=v: ours_text(t, v),
                         [flite, "-voice", "kal", "-f", text, "-o", theirs_wav]))
        rows.append(("short", "wall", lambda t: ours_short(t),
                     [flite, "-voice", "kal", "-t", SHORT, "-o", theirs_wav]))
        if os.path.exists(a.default_voice) and os.path.exists(a.qn_tpdb):
            bare = without_neural_lts(a.qn_tpdb, a.default_voice, tmp)
            rows.append(("short, no neural letter-to-sound", "wall", lambda t: ours_short(t, bare),
                         [flite, "-voice", "kal", "-t", SHORT, "-o", theirs_wav]))

        print("text: first %d bytes of %s; %d pairs per row on core %s" % (len(data), a.text, a.runs, a.core))
        print("%-34s %-8s %10s %10s %8s %10s" % ("row", "tool", "ours s", "flite s", "ratio", "1st audio"))
        for name, kind, ours, theirs in rows:
            figures = {label: [] for label, _ in tools}
            firsts = {label: [] for label, _ in tools}
            flite_t = []
            for _ in range(a.runs):
                for label, tool in tools:
                    w, c, _, err = run(ours(tool), a.core)
                    figures[label].append(c if kind == "cpu" else w)
                    firsts[label].append(first_audio(err))
                w, c, _, _ = run(theirs, a.core)
                flite_t.append(c if kind == "cpu" else w)
            for label, _ in tools:
                ratios = [o / f for o, f in zip(figures[label], flite_t)]
                print("%-34s %-8s %10.4f %10.4f %8.3f %8.2f ms" % (
                    name, label + " " + kind, statistics.median(figures[label]), statistics.median(flite_t),
                    statistics.median(ratios), 1000 * statistics.median(firsts[label])))
            if a.before:
                pair = [n / b for n, b in zip(figures["qnspeak"], figures["before"])]
                print("%-34s %-8s %10s %10s %8.3f   (qnspeak / before)" % (name, "change", "", "", statistics.median(pair)))

        print("\npeak memory (kB): own memory (RssAnon) and resident set (ru_maxrss, with the mapped voice's pages)")
        for name, _, ours, theirs in rows:
            for label, tool in tools:
                own, rss = peak_own_memory(ours(tool), a.core)
                print("%-34s %-8s own %8d  resident %8d" % (name, label, own, rss))
            own, rss = peak_own_memory(theirs, a.core)
            print("%-34s %-8s own %8d  resident %8d" % (name, "flite", own, rss))

        if a.instructions:
            print("\ninstructions (callgrind)")
            for name, _, ours, _ in rows:
                counts = {label: instructions(ours(tool), tmp) for label, tool in tools}
                line = "%-34s " % name + "  ".join("%s %d" % (k, v) for k, v in counts.items())
                if a.before and counts["before"] > 0:
                    line += "  ratio %.3f" % (counts["qnspeak"] / counts["before"])
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
