#!/usr/bin/env python3
"""Independent reference for the stored forms of the integer, double, string and packed string
arrays, written from their byte layouts alone.

  gen SEED   writes a stream of random arrays to stdout: for each byte order (little-endian, then
             swapped), an integer array, a double array, a string array and a packed string array.
  dump       reads such a stream from stdin and prints one line per array: its kind and values
             (integers in decimal, doubles as their 64-bit patterns in hex, texts in hex), and for
             each double array the sum in index order from 0.0 and its "%.15f" list text.
"""
import functools
import random
import struct
import sys

ORDERS = ("<", ">")


def packed_entry(text: bytes) -> bytes:
    size = 2 * ((len(text) + 2) // 2) + 2
    return bytes([size if size <= 254 else 255]) + text + bytes(size - 1 - len(text))


def gen(seed: int) -> bytes:
    rnd = random.Random(seed)
    out = bytearray()
    for order in ORDERS:
        ints = [rnd.randint(-2**31, 2**31 - 1) for _ in range(rnd.randint(0, 40))]
        out += struct.pack(order + "I%di" % len(ints), len(ints), *ints)
        dbls = [rnd.choice([rnd.uniform(-1e6, 1e6), rnd.uniform(-1, 1), float(rnd.randint(-9, 9))])
                for _ in range(rnd.randint(0, 40))]
        out += struct.pack(order + "I%dd" % len(dbls), len(dbls), *dbls)
        texts = [bytes(rnd.randint(1, 255) for _ in range(rnd.choice([0, 1, 5, 40])))
                 for _ in range(rnd.randint(0, 12))]
        block = b"".join(t + b"\0" for t in texts)
        out += struct.pack(order + "II", len(texts), len(block)) + block
        words = [bytes(rnd.randint(1, 255) for _ in range(rnd.choice([0, 1, 2, 3, 250, 251, 252, 253, 300])))
                 for _ in range(rnd.randint(0, 8))]
        entries = b"".join(packed_entry(w) for w in words)
        out += struct.pack(order + "I", len(entries)) + entries
    return bytes(out)


class Reader:
    def __init__(self, data: bytes):
        self.data, self.pos = data, 0

    def take(self, n: int) -> bytes:
        if self.pos + n > len(self.data):
            raise ValueError("truncated at %d" % self.pos)
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u32(self, order: str) -> int:
        return struct.unpack(order + "I", self.take(4))[0]


def packed_texts(entries: bytes):
    texts, pos = [], 0
    while pos < len(entries):
        size = entries[pos]
        if size == 0:
            raise ValueError("zero length byte")
        if size < 255:
            end = pos + size
        else:
            end = pos + 1
            while end < len(entries) and entries[end] != 0:
                end += 1
            while end < len(entries) and entries[end] == 0:
                end += 1
        texts.append(entries[pos + 1:end].split(b"\0")[0])
        pos = end
    return texts


def dump(data: bytes) -> str:
    r = Reader(data)
    lines = []
    for order in ORDERS:
        n = r.u32(order)
        ints = struct.unpack(order + "%di" % n, r.take(4 * n))
        lines.append("int " + " ".join(str(v) for v in ints))
        n = r.u32(order)
        raw = r.take(8 * n)
        bits = struct.unpack(order + "%dQ" % n, raw)
        dbls = struct.unpack(order + "%dd" % n, raw)
        lines.append("double " + " ".join("%016x" % b for b in bits))
        total = functools.reduce(lambda s, x: s + x, dbls, 0.0)
        lines.append("sum %016x" % struct.unpack("<Q", struct.pack("<d", total))[0])
        lines.append("print [" + ", ".join("%.15f" % v for v in dbls) + "]")
        n, size = r.u32(order), r.u32(order)
        block = r.take(size)
        texts = block.split(b"\0")[:n]
        lines.append("str " + " ".join(t.hex() or "-" for t in texts))
        entries = r.take(r.u32(order))
        lines.append("packed " + " ".join(t.hex() or "-" for t in packed_texts(entries)))
    if r.pos != len(data):
        raise ValueError("%d bytes left over" % (len(data) - r.pos))
    return "\n".join(lines) + "\n"


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "gen":
        sys.stdout.buffer.write(gen(int(sys.argv[2])))
        return 0
    if len(sys.argv) == 2 and sys.argv[1] == "dump":
        sys.stdout.write(dump(sys.stdin.buffer.read()))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
