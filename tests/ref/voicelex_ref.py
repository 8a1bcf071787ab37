#!/usr/bin/env python3
"""Independent reference for the voice's lexicon and letter-to-sound images.

Written from the byte layouts alone (the dictionary image, the lexicon image with its entries in
hash order, the lexicon manager, the letter-to-sound model and its manager), not from the C++
code. It writes the golden images the C++ suites compare their writers with and read back, and
with --check verifies that the checked-in files are exactly what it makes. The contents are
listed in CONTENT below; tests/voice/voicelex_fixture.h builds the same through the API.

usage: voicelex_ref.py OUTDIR | voicelex_ref.py --check DIR
"""
import struct
import sys

import golden_files

MULT = 17109811
MASK = 0xFFFFFFFF
BUILT_BUCKETS = 8192  # a built lexicon asks for 5000 buckets: the next power of two


def word_hash(key: bytes) -> int:
    def s(b):  # bytes count as signed 8-bit values
        return b - 256 if b >= 128 else b
    h = 0
    i = 0
    while i + 1 < len(key):
        h = ((h + s(key[i]) * 256 + s(key[i + 1])) * MULT) & MASK
        i += 2
    if i < len(key):
        h = ((h + s(key[i]) * 256) * MULT) & MASK
    return ((h + len(key)) * MULT) & MASK


def u32(*values) -> bytes:
    return b''.join(struct.pack('<I', v) for v in values)


def pad4(data: bytes) -> bytes:
    return data + b'\0' * (-len(data) % 4)


def dict_image(words) -> bytes:
    """u32 N, the words NUL-terminated in id order, zeros to a multiple of 4."""
    return pad4(u32(len(words)) + b''.join(w + b'\0' for w in words))


class Lexicon:
    """A lexicon as the building interface makes it: entries (word, kind, pron, first, second)
    added in order, the same word and kind replacing the old entry in place."""

    def __init__(self, name: bytes):
        self.name = name
        self.kinds = []
        self.entries = []  # in insertion order

    def add(self, word, kind, pron, first, second):
        if kind not in self.kinds:
            self.kinds.append(kind)
        kid = self.kinds.index(kind) + 1
        for e in self.entries:
            if e[0] == word and e[1] == kid:
                e[2:] = [pron, first, second]
                return
        self.entries.append([word, kid, pron, first, second])

    def image(self) -> bytes:
        # Hash order: bucket by bucket, each chain in the order its entries were linked.
        order = sorted(range(len(self.entries)),
                       key=lambda i: (word_hash(self.entries[i][0]) & (BUILT_BUCKETS - 1), i))
        es = [self.entries[i] for i in order]
        out = u32(len(es))
        out += u32(*[e[1] for e in es]) + u32(*[e[4] for e in es])
        out += u32(*[e[3] for e in es]) + u32(*[len(e[0]) for e in es])
        words = b''.join(e[0] + b'\0' for e in es)
        prons = b''.join(e[2] + b'\0' for e in es)
        out += u32(len(words), len(prons)) + self.name + b'\0' + words + prons
        return pad4(out) + dict_image(self.kinds)


def lexmgr_image(lexicons) -> bytes:
    return u32(len(lexicons)) + b''.join(l.image() for l in lexicons)


class Lts:
    """A model of capacities B, S and C; phone ids are those of the fixture voice."""

    def __init__(self, b, s, c, max_frag):
        self.b, self.s, self.c = b, s, c
        self.max_frag = min(max_frag, 30)
        self.backoff, self.backoff_map = [], [0] * b
        self.pats, self.pat_rows = [], [[0] * 5 for _ in range(s)]
        self.phone_cats, self.cat_map = [], [0] * c
        self.stress_cats = []
        self.frag = Lexicon(b'frag')

    def add_backoff(self, letters, phone_id):
        self.backoff.append(letters)
        self.backoff_map[len(self.backoff) - 1] = phone_id

    def add_fragment(self, key, pron, weight):
        self.frag.add(key, b'default', pron, 1, weight)

    def add_stress_pat(self, key, digits, value):
        self.pats.append(key)
        self.pat_rows[len(self.pats) - 1] = [0] + [int(d) for d in digits.ljust(3, '0')] + [value]

    def add_sp(self, phone, category):
        if category not in self.stress_cats:
            self.stress_cats.append(category)
        self.phone_cats.append(phone)
        self.cat_map[len(self.phone_cats) - 1] = self.stress_cats.index(category) + 1

    def image(self) -> bytes:
        out = u32(self.max_frag, self.c, *self.cat_map)
        out += u32(self.b, *self.backoff_map)
        out += u32(self.s) + b''.join(u32(*row) for row in self.pat_rows)
        for d in (self.backoff, self.pats, self.phone_cats, self.stress_cats):
            out += dict_image(d)
        return out + self.frag.image()


def ltsmgr_image(models) -> bytes:
    return dict_image([name for name, _ in models]) + b''.join(m.image() for _, m in models)


# The fixture voice's phones, ids from 1: a (syllabic), b, k, e (syllabic).
PHONES = {'a': 1, 'b': 2, 'k': 3, 'e': 4}


def sys_lexicon():
    lex = Lexicon(b'sys')
    lex.add(b'hello', b'default', b'h @ l ou1', 1, 7)
    lex.add(b'hello', b'noun', b'h e l ou1', 0, 3)
    lex.add(b'wind', b'verb', b'w ai n d', 0, 2)
    lex.add(b'wind', b'noun', b'w i n d', 1, 5)
    lex.add('caf\u00e9'.encode(), b'default', b'k a f e1', 1, 1)
    lex.add(b'x', b'letter', b'e k s', 1, 0)
    lex.add(b'hello', b'default', b'h @ l ou0', 1, 9)  # replaces the first entry
    return lex


def second_lexicon():
    lex = Lexicon(b'second')
    lex.add(b'tomato', b'default', b't @ m a1 t ou', 1, 1)
    return lex


def main_model():
    m = Lts(4, 3, 4, 12)
    m.add_backoff(b'a', PHONES['a'])
    m.add_backoff(b'b', PHONES['b'])
    m.add_backoff(b'c', PHONES['k'])
    m.add_stress_pat(b'_V_V', '10', 7)
    m.add_stress_pat(b'_V_V_V', '201', 9)
    m.add_sp(b'a', b'_V')
    m.add_sp(b'e', b'_V')
    m.add_sp(b'a1', b'A')
    m.add_fragment(b'^_ab_?', b'a b', 2)
    m.add_fragment(b'?_c_?', b'k', 1)
    return m


def other_model():
    return Lts(0, 0, 0, 40)


def files():
    return {
        'lexicon_sys.bin': sys_lexicon().image(),
        'lexicon_empty.bin': Lexicon(b'none').image(),
        'lexmgr_two.bin': lexmgr_image([sys_lexicon(), second_lexicon()]),
        'lexmgr_empty.bin': lexmgr_image([]),
        'lts_main.bin': main_model().image(),
        'ltsmgr_two.bin': ltsmgr_image([(b'main', main_model()), (b'other', other_model())]),
    }


if __name__ == '__main__':
    sys.exit(golden_files.main(sys.argv, files, __doc__))
