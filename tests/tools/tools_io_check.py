#!/usr/bin/python3
"""The speak tool and the say tool as a careless or hostile user runs them: every output they may
be pointed at (a new file, a file replaced, a directory, a device, a FIFO, a missing folder, a file
that may not be written, a disk that fills up) and every input they may be given (bytes that are
not UTF-8, random bytes, UTF-16, 300 KB of nested markup, a FIFO named by an audio tag, a voice
file that is not there), each with the exit code and the message the tool must give, and what is
left where the output was named. sox judges every file and stream written.

usage: tools_io_check.py QNSPEAK QNSAY VOICE
"""
import os
import random
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import threading

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def sox_samples(path, kind):
    """The samples sox reads from a file or stream of the kind ("wav", "aiff"), -1 when it fails."""
    r = subprocess.run(["sox", "-V1", "-t", kind, path, "-n", "stat"], capture_output=True, text=True)
    for line in r.stderr.splitlines():
        if line.startswith("Samples read:"):
            return int(line.split()[-1])
    return -1


def full_disk():
    """A process that may write no file larger than 64 KB: its writes beyond fail as on a full
    disk (the signal that would stop it is ignored)."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))


def main():
    qnspeak, qnsay, voice = sys.argv[1], sys.argv[2], sys.argv[3]
    tmp = tempfile.mkdtemp(prefix="tools_io_")
    root = os.geteuid() == 0

    def path(name):
        return os.path.join(tmp, name)

    def speak(out, text=b"Hello there.", preexec=None):
        argv = [qnspeak, "-v", voice, "-w", out, "-f", "-"]
        return subprocess.run(argv, input=text, capture_output=True, timeout=120, preexec_fn=preexec)

    def say(out, text=b"Hello there.", preexec=None):
        argv = [qnsay, "-v", voice, "-o", out, "-"]
        return subprocess.run(argv, input=text, capture_output=True, timeout=120, preexec_fn=preexec)

    tools = {"qnspeak": (speak, "wav"), "qnsay": (say, "aiff")}
    long_text = ("The quick brown fox jumps over the lazy dog, and the dog does not mind at all. " * 40).encode()

    for name, (run, kind) in tools.items():
        # A new file, and a file replaced: it keeps its permissions, and is whole.
        new = path(name + "_new." + kind)
        r = run(new)
        check(r.returncode == 0, "%s: a new file answers %d: %r" % (name, r.returncode, r.stderr))
        check(sox_samples(new, kind) > 8000, "%s: sox reads the new file" % name)
        os.chmod(new, 0o640)
        r = run(new, b"Another text, a little longer than the first.")
        check(r.returncode == 0, "%s: replacing answers %d" % (name, r.returncode))
        check(stat.S_IMODE(os.stat(new).st_mode) == 0o640, "%s: the replaced file keeps its mode" % name)
        check(sox_samples(new, kind) > 16000, "%s: sox reads the replaced file" % name)
        check(not any(f.startswith("." + os.path.basename(new)) for f in os.listdir(tmp)),
              "%s: nothing is left beside the file" % name)

        # Outputs that are refused: exit 1, the reason, and the place left as it was.
        folder = path(name + "_folder")
        os.mkdir(folder)
        refused = [
            (folder, "Is a directory"),
            (path("no_such_folder/x." + kind), "No such file or directory"),
            ("/dev/full", "No space left on device"),
        ]
        if not root:
            locked = path(name + "_locked." + kind)
            with open(locked, "wb") as f:
                f.write(b"keep")
            os.chmod(locked, 0o444)
            refused.append((locked, "Permission denied"))
        for where, reason in refused:
            r = run(where)
            said = r.stderr.decode("utf-8", "replace")
            check(r.returncode == 1, "%s -> %s answers %d" % (name, where, r.returncode))
            check('cannot write "%s": %s' % (where, reason) in said, "%s -> %s says %r: %r" % (name, where, reason, said))
        check(os.path.isdir(folder) and not os.listdir(folder), "%s: the directory is left empty" % name)
        check(stat.S_ISCHR(os.stat("/dev/full").st_mode), "%s: /dev/full is still a device" % name)
        if not root:
            check(open(locked, "rb").read() == b"keep", "%s: the locked file is left as it was" % name)

        # A device that takes everything: exit 0, and it stays a device.
        r = run("/dev/null")
        check(r.returncode == 0, "%s -> /dev/null answers %d: %r" % (name, r.returncode, r.stderr))
        check(stat.S_ISCHR(os.stat("/dev/null").st_mode), "%s: /dev/null is still a device" % name)

        # A FIFO takes the speech as a stream that sox reads as it comes.
        fifo = path(name + ".fifo")
        os.mkfifo(fifo)
        got = {}
        reader = threading.Thread(target=lambda: got.update(n=sox_samples(fifo, kind)))
        reader.start()
        r = run(fifo)
        reader.join(60)
        check(r.returncode == 0, "%s -> FIFO answers %d: %r" % (name, r.returncode, r.stderr))
        check(got.get("n", -1) > 8000, "%s: sox reads %r samples from the FIFO" % (name, got.get("n")))
        check(stat.S_ISFIFO(os.stat(fifo).st_mode), "%s: the FIFO is still a FIFO" % name)

        # A disk that fills up while the speech is written: exit 1, and the file named keeps what
        # it held.
        kept = path(name + "_kept." + kind)
        with open(kept, "wb") as f:
            f.write(b"the old file")
        r = run(kept, long_text, preexec=full_disk)
        said = r.stderr.decode("utf-8", "replace")
        check(r.returncode == 1, "%s on a full disk answers %d: %r" % (name, r.returncode, said))
        check("could not all be written" in said or 'cannot write "%s"' % kept in said,
              "%s on a full disk says so: %r" % (name, said))
        check(open(kept, "rb").read() == b"the old file", "%s: a failed write leaves the old file" % name)

        # Inputs that are not text: refused with a clear message.
        rnd = random.Random(7)
        noise = bytes(rnd.randrange(256) for _ in range(4000))
        for text, what in [(b"Hello \xff\xfe world. This is a test.", "bad bytes"), (noise, "random bytes")]:
            r = run(path(name + "_bad." + kind), text)
            said = r.stderr.decode("utf-8", "replace")
            check(r.returncode == 1, "%s: %s answer %d" % (name, what, r.returncode))
            check("the text is not UTF-8" in said, "%s: %s say so: %r" % (name, what, said))
            check(not os.path.exists(path(name + "_bad." + kind)), "%s: %s leave no file" % (name, what))

        # 300 KB of nested markup is read, and the word after it spoken.
        for shape, element in [("voices", "<voice>"), ("paragraphs", "<p>"), ("signals", "<sig rate='1'>")]:
            markup = "<speak>" + element * (300000 // len(element)) + "Hello there.</speak>"
            out = path("%s_%s.%s" % (name, shape, kind))
            try:
                r = run(out, markup.encode())
                check(r.returncode == 0, "%s: nested %s answer %d: %r" % (name, shape, r.returncode, r.stderr[-300:]))
                check(sox_samples(out, kind) > 4000, "%s: nested %s are spoken" % (name, shape))
            except subprocess.TimeoutExpired:
                check(False, "%s: nested %s take more than two minutes" % (name, shape))

    # The speak tool's own inputs.
    utf8 = "Caf\u00e9 at noon, said the man.".encode("utf-8")
    plain = path("utf8.wav")
    wide = path("utf16.wav")
    r1 = speak(plain, utf8)
    r2 = speak(wide, "Caf\u00e9 at noon, said the man.".encode("utf-16"))
    check(r1.returncode == 0 and r2.returncode == 0, "UTF-8 and UTF-16 text answer %d, %d" % (r1.returncode, r2.returncode))
    check(sox_samples(plain, "wav") == sox_samples(wide, "wav") > 8000, "UTF-16 text speaks as its UTF-8 form")
    r = subprocess.run([qnspeak, "-v", path("missing.tpdb"), "-w", path("m.wav"), "Hi."], capture_output=True)
    check(r.returncode == 1 and b'cannot read the voice file "%s"' % path("missing.tpdb").encode() in r.stderr,
          "a missing voice file is named: %d %r" % (r.returncode, r.stderr))
    fifo = path("audio.fifo")
    os.mkfifo(fifo)
    try:
        r = speak(path("tag.wav"), ("<speak>Before <audio src='%s'/> after.</speak>" % fifo).encode())
        check(r.returncode == 0, "an audio tag naming a FIFO answers %d" % r.returncode)
        check(sox_samples(path("tag.wav"), "wav") > 8000, "the words around the FIFO are spoken")
    except subprocess.TimeoutExpired:
        check(False, "an audio tag naming a FIFO blocks the speak tool")

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
