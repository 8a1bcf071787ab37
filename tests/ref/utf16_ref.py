#!/usr/bin/env python3
"""Python's own UTF-16 and UTF-8 handling as the reference for the host's strings.

Prints one line per fact, all numbers in hexadecimal:
  T id units            a text as UTF-16 code units (comma-separated)
  S id start len utf8   the UTF-8 of units[start:start+len], lone surrogates replaced
  F id needle start len loc   the first occurrence of needle (units) in units[start:start+len]
  B id needle start len loc   the last occurrence
  U bytes ok units      whether bytes is well-formed UTF-8, and its UTF-16 units when it is
"""
import sys

TEXTS = [
    "",
    "abc",
    "caf\u00e9 na\u00efve",
    "a\U0001F600b",                 # a surrogate pair in the middle
    "\U0001F600\U0001F601",          # two pairs, nothing else
    "x\U00010348y\u20acz",           # Gothic letter, euro sign
    "Hi [[slnc 500]]there",
    "\U0001F600!?.\u3002",
]
# Texts that UTF-8 cannot hold: lone surrogates, as code units.
RAW = [
    [0x61, 0xD83D, 0x62],           # a lone high surrogate
    [0xDE00, 0x61],                 # a lone low surrogate first
    [0x61, 0xD83D],                 # a high surrogate at the end
    [0xDE00, 0xD83D, 0xDE00, 0xD83D],
]
NEEDLES = [[0x62], [0xD83D], [0xDE00], [0xD83D, 0xDE00], [0x5B, 0x5B], [0x5D, 0x5D]]
UTF8 = [
    b"", b"abc", "caf\u00e9".encode(), "\U0001F600".encode(), b"\xc3", b"\xc0\xaf",
    b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xf0\x9f\x98", b"\x80", b"a\xffb",
    b"\xef\xbf\xbd", "\U0010FFFF".encode(), b"\xf5\x80\x80\x80",
]


def units_of(text):
    b = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(b[i:i + 2], "little") for i in range(0, len(b), 2)]


def to_bytes(units):
    return b"".join(u.to_bytes(2, "little") for u in units)


def hexes(values):
    return ",".join("%x" % v for v in values) if values else "-"


def find(units, needle, start, length, last):
    hits = [i for i in range(start, start + length - len(needle) + 1)
            if units[i:i + len(needle)] == needle]
    if not hits:
        return -1
    return hits[-1] if last else hits[0]


def main():
    out = []
    all_units = [units_of(t) for t in TEXTS] + RAW
    for i, units in enumerate(all_units):
        out.append("T %x %s" % (i, hexes(units)))
        n = len(units)
        for start in range(n + 1):
            for length in range(n - start + 1):
                piece = to_bytes(units[start:start + length]).decode("utf-16-le", "replace")
                out.append("S %x %x %x %s" % (i, start, length, piece.encode("utf-8").hex() or "-"))
        for needle in NEEDLES:
            for start in range(n + 1):
                for length in range(n - start + 1):
                    for tag, last in (("F", False), ("B", True)):
                        loc = find(units, needle, start, length, last)
                        out.append("%s %x %s %x %x %s" % (tag, i, hexes(needle), start, length,
                                                          "%x" % loc if loc >= 0 else "-"))
    for b in UTF8:
        try:
            text = b.decode("utf-8")
            out.append("U %s 1 %s" % (b.hex() or "-", hexes(units_of(text))))
        except UnicodeDecodeError:
            out.append("U %s 0 -" % (b.hex() or "-"))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
