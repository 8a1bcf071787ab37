#!/usr/bin/python3
"""The object builder of the data base takes every source whole and refuses one cut short: empty,
ending inside a line, or (XML) ending inside an element. The refusal exits 1 and names the kind,
the file and what the kind's reader could not take.

usage: en_objbuild_check.py EN_OBJBUILD SOURCE_DIR BUILT_DIR
"""
import os
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


SAYS = {
    "config": "does not read as that kind of object", "phoneset": "does not read as that kind of object",
    "lexmgr": "does not read as that kind of object", "ltsmgr": "does not read as that kind of object",
    "json": "not JSON", "abbrev": "no abbreviations", "homtags": "no word and value lines",
    "rrules": "no word and value lines", "ccart": "not a compact model text",
    "sylmax": "not an onset and nucleus text", "pbreak": "not a break table text",
    "postags": "not a part-of-speech text", "nrules": "not a rule set",
}


def main():
    build, src, built = sys.argv[1], sys.argv[2], sys.argv[3]
    tmp = tempfile.mkdtemp(prefix="en_objbuild_check_")
    sources = [("config", src + "/config.xml"), ("nrules", src + "/rules_en.xml"),
               ("abbrev", src + "/abbrev.txt"), ("pbreak", src + "/pbreak.txt"),
               ("lexmgr", src + "/lexmgr.txt"), ("ltsmgr", src + "/ltsmgr.txt"),
               ("json", src + "/lts/info.json"), ("ccart", built + "/cmu.ccart.txt"),
               ("sylmax", built + "/sylmax.txt"), ("phoneset", built + "/phoneset.txt"),
               ("homtags", built + "/homographs.txt"), ("rrules", built + "/reductions.txt"),
               ("postags", built + "/postags.txt")]

    def run(kind, data, name):
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        out = os.path.join(tmp, name + ".obj")
        r = subprocess.run([build, kind, path, out], capture_output=True)
        return r, path

    for kind, path in sources:
        if not os.path.exists(path):
            continue
        whole = open(path, "rb").read()
        r, _ = run(kind, whole, kind + "_whole")
        check(r.returncode == 0, "%s: the whole source builds (%d: %s)" % (kind, r.returncode, r.stderr.decode()))
        # Cut at the middle of a line, cut at the end of the line before it, and nothing at all.
        middle = len(whole) // 2
        while middle > 0 and whole[middle - 1:middle] in (b"\n", b" "):
            middle -= 1
        at_line = whole.rfind(b"\n", 0, middle) + 1
        cuts = [("empty", b""), ("blank", b"\n\n"), ("mid_line", whole[:middle])]
        # A line-based text cut at a line's end is a shorter text that reads; XML and JSON are not.
        if kind in ("config", "nrules", "json"):
            cuts.append(("at_line", whole[:at_line]))
        if kind == "nrules":
            cuts.append(("first_20k", whole[:20000]))
        for name, data in cuts:
            r, cut = run(kind, data, "%s_%s" % (kind, name))
            err = r.stderr.decode()
            want = 'en_objbuild: %s "%s": %s' % (kind, cut, SAYS[kind])
            check(r.returncode == 1, "%s cut %s: refused (%d)" % (kind, name, r.returncode))
            check(want in err, "%s cut %s: the message %r, got %r" % (kind, name, want, err[-300:]))
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all objects built whole, every cut refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
