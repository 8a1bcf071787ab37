#!/usr/bin/env python3
"""Independent reference for the stored word dictionaries and named double arrays.

Written from the byte layouts alone: the word hash, the compact dictionary block (header, word
offsets, bucket offsets, bucket data) and the named double array form around it. It writes the
golden files the C++ suites compare against, or with --check verifies that the checked-in files
are exactly what it makes.

usage: dict_ref.py OUTDIR | dict_ref.py --check DIR
"""
import struct
import sys

import golden_files

MULT = 17109811
MASK = 0xFFFFFFFF


def word_hash(key: bytes) -> int:
    def s(b):  # bytes count as signed 8-bit values
        return b - 256 if b >= 128 else b
    h = 0
    n = len(key)
    i = 0
    while i + 1 < n:
        h = ((h + s(key[i]) * 256 + s(key[i + 1])) * MULT) & MASK
        i += 2
    if i < n:
        h = ((h + s(key[i]) * 256) * MULT) & MASK
    return ((h + n) * MULT) & MASK


def cut_hash(key: bytes, bits: int):
    """The hash cut into bytes from the lowest bit, zero bytes made 1, summed back."""
    h = word_hash(key)
    bits = min(bits, 32)
    out, total, pos = [], 0, 0
    while pos < bits:
        b = (h >> pos) & 0xFF
        if bits - pos < 8:
            b &= (1 << (bits - pos)) - 1
        if b == 0:
            b = 1
        out.append(b)
        total += b << pos
        pos += 8
    return total & MASK, out


def width(v: int) -> int:
    return 1 if v < 256 else (2 if v < 65536 else 4)


def packed(v: int, w: int, big: bool) -> bytes:
    return v.to_bytes(w, 'big' if big else 'little')


def u32(v: int, big: bool) -> bytes:
    return struct.pack('>I' if big else '<I', v)


def cdict(words, nbuckets, big=False):
    """words: list of byte strings; word i + 1 has index i + 1. Chains keep insertion order."""
    assert nbuckets >= 2 and nbuckets & (nbuckets - 1) == 0
    size = len(words)
    bszdat = width(size)
    buckets = [[] for _ in range(nbuckets)]
    for index, w in enumerate(words, start=1):
        assert 1 <= len(w) <= 254
        buckets[word_hash(w) & (nbuckets - 1)].append((w, index))
    data = bytearray()
    bucket_off = []
    text_off = [0] * size
    for chain in buckets:
        bucket_off.append(len(data))
        for w, index in chain:
            data.append(len(w))
            text_off[index - 1] = len(data)
            data += w + b'\0' + packed(index, bszdat, big)
        data.append(0)
    bsz = width(len(data))
    block = b''.join(packed(o, bsz, big) for o in text_off)
    block += b''.join(packed(o, bsz, big) for o in bucket_off)
    block += bytes(data)
    head = b''.join(u32(v, big) for v in (size, bszdat, bsz, bsz, nbuckets, len(block)))
    return head + block


def doubles(values, big=False):
    return u32(len(values), big) + b''.join(struct.pack('>d' if big else '<d', v) for v in values)


def named_arrays(pairs, nbuckets, big=False):
    body = cdict([name for name, _ in pairs], nbuckets, big)
    body += b''.join(doubles(vals, big) for _, vals in pairs)
    return u32(4 + len(body), big) + body


# Keys for the hash table: ASCII, odd and even lengths, bytes with the top bit set, a NUL inside.
HASH_KEYS = [b'a', b'ab', b'abc', b'abcd', b'\xc3\xa9', b'caf\xc3\xa9', b'\x80', b'\xff\xfe\xfd',
             b'\x7f\x80', b'x\x00y', b'the quick brown fox', bytes(range(1, 256))]

MANY = [('w%d' % i).encode() for i in range(290)] + ['wörd%d' % i for i in range(10)]
MANY = [w if isinstance(w, bytes) else w.encode('utf-8') for w in MANY]

S2DA_MULTI = [(b'weights', [0.5, -1.25, 3e-300]), (b'bias', []), (b'\xce\xbc', [float(i) for i in range(7)])]


# Keys whose hash has a zero byte somewhere, so the zero-to-one rule is exercised.
def zero_byte_keys():
    found = []
    for a in range(97, 123):
        for b in range(97, 123):
            k = bytes([a, b])
            h = word_hash(k)
            if any(((h >> s) & 0xFF) == 0 for s in (0, 8, 16, 24)):
                found.append(k)
    return found[:4]


CUT_BITS = [0, 1, 7, 8, 12, 16, 24, 31, 32, 40, 64]

MAP_WORDS = [(b'dr', b'drive'), (b'kg', b'kilo'), (b'no.', b'number'), (b'\xc3\xa9t\xc3\xa9', b'summer')]


def strings(texts, big=False):
    block = b''.join(t + b'\0' for t in texts)
    return u32(len(texts), big) + u32(len(block), big) + block


def files():
    out = {}
    for big in (False, True):
        sfx = '_swapped' if big else ''
        out['cdict_two_buckets%s.bin' % sfx] = cdict([b'abc', b'ab'], 2, big)
        out['cdict_300_words%s.bin' % sfx] = cdict(MANY, 512, big)
        out['named_arrays_w%s.bin' % sfx] = named_arrays([(b'w', [1.0])], 128, big)
        out['named_arrays_multi%s.bin' % sfx] = named_arrays(S2DA_MULTI, 128, big)
    out['hash_keys.txt'] = ''.join('%s %u\n' % (k.hex(), word_hash(k)) for k in HASH_KEYS).encode()
    lines = []
    for k in HASH_KEYS[:6] + zero_byte_keys():
        for bits in CUT_BITS:
            total, parts = cut_hash(k, bits)
            lines.append('%s %d %u %s\n' % (k.hex(), bits, total, ','.join(str(b) for b in parts) or '-'))
    out['hash_cut.txt'] = ''.join(lines).encode()
    for big in (False, True):
        sfx = '_swapped' if big else ''
        # A map made for 4 words sizes its dictionary for 5, which gives 8 buckets.
        out['word_map%s.bin' % sfx] = (cdict([w for w, _ in MAP_WORDS], 8, big) +
                                       strings([v for _, v in MAP_WORDS], big))
    out['words_300.txt'] = b''.join(w + b'\n' for w in MANY)
    return out


if __name__ == '__main__':
    sys.exit(golden_files.main(sys.argv, files, __doc__))
