#!/usr/bin/env python3
"""Independent writer of whole unit-selection voice images.

Written from the byte tables of the voice image alone (the header image, the dictionary images,
the feature dictionary block, the phone block, raw prosody, the feature manager, the cost-function
manager with its cost-matrix store, the token block, the unit-audio store and the audio library),
not from the C++ code. It makes a small golden voice in both byte orders and in the text form,
the same voice in the older layouts (LOAD_VERSION 2.2 and 2.1, and without the feature dictionary
block), and damaged variants: truncations at every part boundary and single corrupt fields. With
--check it verifies that the checked-in files are exactly what it makes.

usage: voiceimage_ref.py OUTDIR | voiceimage_ref.py --check DIR
"""
import struct
import sys

import golden_files

INT, FLOAT, BYTES, INT16 = 1, 2, 0, 3
WIDTH = {BYTES: 1, INT: 4, FLOAT: 4, INT16: 2}

SLOTS = ['HEADER_ID', 'LOAD_VERSION', 'SYSTEM_NAME', 'VOICE_NAME', 'VOICE_TYPE', 'VOICE_ID', 'SEX',
         'LANGUAGE', 'LANGUAGE_ID', 'LANGUAGE_CODE', 'COUNTRY', 'COUNTRY_ID', 'COUNTRY_CODE',
         'REGION', 'ACCENT', 'ACCENT_ID', 'VOICE_UUID', 'SYSTEM_UUID', 'SAMPLE_RATE', 'SAMPLE_BITS',
         'ENCODING', 'VOICE_DATA_SZ', 'VOICE_DESC_SZ', 'VOICE_TDAT_START', 'VOICE_TDAT_END',
         'VOICE_AUDIO_START', 'VOICE_AUDIO_END', 'LANGUAGE_CODE_ISO', 'LANGUAGE_CODE_MICROSOFT',
         'COUNTRY_CODE_ISO', 'BUILD_ID', 'UNITTYPE', 'VOICE_AGE', 'MAJOR_VERSION', 'MINOR_VERSION',
         'REVISION_NUMBER']


def pad4(n):
    return (n + 3) & ~3


class Part:
    """A run of typed elements: the bytes in either order and its description pairs."""

    def __init__(self):
        self.items = []  # (type, values) in order; BYTES values are a bytes object

    def ints(self, *values):
        self.items.append((INT, list(values)))
        return self

    def floats(self, *values):
        self.items.append((FLOAT, list(values)))
        return self

    def int16s(self, *values):
        self.items.append((INT16, list(values)))
        return self

    def raw(self, data):
        self.items.append((BYTES, bytes(data)))
        return self

    def extend(self, other):
        self.items.extend(other.items)
        return self

    def data(self, order='<'):
        out = b''
        for t, v in self.items:
            if t == BYTES:
                out += v
            elif t == INT:
                out += b''.join(struct.pack(order + ('i' if x < 0 else 'I'), x) for x in v)
            elif t == FLOAT:
                out += b''.join(struct.pack(order + 'f', x) for x in v)
            else:
                out += b''.join(struct.pack(order + ('h' if x < 0 else 'H'), x) for x in v)
        return out

    def size(self):
        return len(self.data())

    def pairs(self):
        """Adjacent runs of one type make one pair; an empty run is still a pair."""
        return [(len(v), t) for t, v in self.items]

    def text(self):
        """The cross-platform text form of the pairs."""
        out = b''
        for t, v in self.items:
            out += b'%d %d ' % (len(v), t)
            if t == BYTES:
                out += v + b' '
            elif t == FLOAT:
                out += b''.join(b'%e ' % x for x in v)
            else:
                out += b''.join(b'%d ' % x for x in v)
        return out


def strings(words):
    """NUL-terminated words padded to a multiple of 4."""
    b = b''.join(w + b'\0' for w in words)
    return b + b'\0' * (pad4(len(b)) - len(b))


def dict_part(words):
    """u32 N, the words NUL-terminated in id order, zeros to a multiple of 4."""
    return Part().ints(len(words)).raw(strings(words))


# ---- the golden voice ---------------------------------------------------------------------------

PHONES = [b'pau', b'a', b't']  # ids 1 to 3, all real
MDICT = [b'sil', b'vowel', b'stop']
# Eighteen fields per phone: classes, archiphone flag, syllabic, six properties, average duration,
# SAPI phone and viseme, four parameters.
RECORDS = [
    [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1200, 0, 0, 0, 0, 0, 0],
    [2, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 850, 3, 11, 0, 0, 0, 0],
    [3, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 640, 21, 19, 0, 0, 77, 0],
]
FEATURES = [(b'p1', 3, 1), (b'p2', 3, 1), (b'durp2', 3, 0), (b'srcs', 3, 0)]  # name, exponent, kind
W = len(FEATURES)  # every one is one column wide
UNITTYPE = 2       # half-phone units: C = 2
C = 2
T = (len(PHONES) + 1) * C
TOKENS = {2: [[11, 12, 13, 14], [21, 22, 23, 24]], 5: [[31, 32, 33, 34]]}  # type -> vectors
REDIRECTS = {6: 5}  # type 6 (phone 3, left half) borrows the tokens of type 5
PCM = [[100, -200, 300, -400, 500, -600], [7, 8, 9, -10]]
STRETCHES = [b'u001', b'u002']


def eighths(n, scale=1):
    """Floats that the text form's six decimals carry exactly."""
    return [((i * scale) % 800) / 8.0 for i in range(n)]


def lexmgr_part():
    return Part().ints(0)  # no system lexicon


def ltsmgr_part():
    return dict_part([])  # no model names


def fdict_part(with_block=True):
    if not with_block:
        return Part()
    p = Part().raw(b'MVC001\0\0').ints(2)
    return p.extend(dict_part([])).extend(dict_part([b'news', b'chat']))


def phone_part():
    return Part().ints(len(PHONES), len(PHONES), 0, *[x for r in RECORDS for x in r])


def raw_pros_part(old):
    return Part().floats(*eighths(45 if old else 136, 3))


def featmgr_part():
    p = Part().ints(len(FEATURES), *[x for _, e, k in FEATURES for x in (e, k)])
    return p.raw(strings([n for n, _, _ in FEATURES]))


def cfmgr_part():
    """One target cost "tgtabs": metric abs (0) on durp2 (feature 2, column 2), which takes no
    parameter (the list holds the one 0 a finished cost model always has); three tij costs; the
    cost-matrix store with one float matrix of size 3 (3 values)."""
    # n, T, J, P, L, X; the feature list and positions; the parameter list; the record (index,
    # metric, parameter count and first, feature count and first, no matrix, prune flag)
    p = Part().ints(1, 1, 0, 1, 1, 3, 2, 2, 0, 0, 0, 0, 0, 1, 0, -1, 1)
    p.floats(0.75, 2.0, 1.0, 0.5, 0.25, 0.125)  # internal, external weights, scales, tij
    p.raw(strings([b'tgtabs']))
    p.ints(1).raw(strings([b'cls_float'])).ints(3, 1)  # the store: names, (size, planes)
    p.floats(0.125, 0.25, 0.375)            # float values, described as floats
    return p


def token_part():
    first, count, vectors = [0] * T, [0] * T, []
    for t in sorted(TOKENS):
        first[t] = len(vectors)
        count[t] = len(TOKENS[t])
        vectors += TOKENS[t]
    for t, u in REDIRECTS.items():
        first[t] = -u
    p = Part().ints(T, len(vectors), 1, *first, *count, *[x for v in vectors for x in v])
    return p.floats(*eighths(66 * T, 5)), len(vectors)


def store_part():
    offsets, lengths, audio = [], [], []
    for s in PCM:
        offsets.append(len(audio))
        lengths.append(len(s))
        audio += s
    d = len(audio)
    p = Part().ints(len(PCM), d, 16000, 0, *offsets, *lengths)
    p.floats(0.5, 1.5, 1.0, 2.0)  # values A, then values B
    p.int16s(*(audio + [0] * (d % 2)))  # an even count: whole words
    p.raw(b'')
    return p.extend(dict_part(STRETCHES)), 16 + 16 * len(PCM), 16 + 16 * len(PCM) + 2 * (d + d % 2)


def library_part():
    return Part().ints(0).raw(b'').extend(dict_part([]))


def header_part(values):
    texts = [values.get(k, '').encode() + b'\0' for k in SLOTS]
    s = 12 + pad4(sum(len(t) for t in texts) + 1022)
    body = b''.join(texts)
    return Part().ints(s, len(SLOTS), 0).raw(body + b'\0' * (s - 12 - len(body)))


def voice(version='2.3', with_block=True, major='6'):
    old = version in ('2.1', '2.2')
    parts = [lexmgr_part(), ltsmgr_part()]
    parts += [dict_part(w) for w in ([b'tat'], [b't_a_t'], PHONES, [b'speech'], [b'pos'], MDICT, [b't'])]
    parts += [fdict_part(with_block), phone_part(), Part().ints(), raw_pros_part(old),
              featmgr_part(), cfmgr_part()]
    data = Part()
    for p in parts:
        data.extend(p)
    o = data.size()
    tokens, k = token_part()
    data.extend(tokens)
    q = data.size()
    store, audio_at, dict_at = store_part()
    data.extend(store)
    if version != '2.1':
        data.extend(library_part())
    ts = o + (2 * T + 3) * 4
    values = {'HEADER_ID': 'ORVANELLE HEADER', 'LOAD_VERSION': version, 'VOICE_NAME': 'gold',
              'VOICE_ID': 'gld1', 'SAMPLE_RATE': '16000', 'UNITTYPE': str(UNITTYPE),
              'LANGUAGE_CODE_ISO': 'en', 'MAJOR_VERSION': major, 'MINOR_VERSION': '1',
              'REVISION_NUMBER': '0', 'VOICE_DATA_SZ': str(data.size()),
              'VOICE_DESC_SZ': str(len(data.pairs())), 'VOICE_TDAT_START': str(ts),
              'VOICE_TDAT_END': str(ts + 4 * k * W), 'VOICE_AUDIO_START': str(q + audio_at),
              'VOICE_AUDIO_END': str(q + dict_at)}
    return header_part(values), data, parts


def binary(version='2.3', with_block=True, order='<', major='6'):
    h, d, _ = voice(version, with_block, major)
    return h.data(order) + d.data(order)


def text_form(version='2.3'):
    h, d, _ = voice(version)
    return b'%d %d ' % (h.size(), 2) + h.text() + d.text()


def headerless_text():
    h, d, _ = voice()
    whole = Part().extend(h).extend(d)
    return b'%d %d ' % (whole.size(), len(whole.pairs())) + whole.text()


def corrupt():
    """Single damaged fields of the golden image, by name."""
    h, d, parts = voice()
    base = h.data() + d.data()
    hs = h.size()
    at = {}
    pos = hs
    names = ['lexmgr', 'ltsmgr', 'wdict', 'sdict', 'pdict', 'xdict', 'adict', 'mdict', 'odict',
             'fdicts', 'phones', 'aphones', 'rawpros', 'featmgr', 'cfmgr']
    for n, p in zip(names, parts):
        at[n] = pos
        pos += p.size()
    at['tokens'] = pos
    tokens, _ = token_part()
    at['store'] = pos + tokens.size()

    def put(b, where, value):
        return b[:where] + struct.pack('<I', value & 0xFFFFFFFF) + b[where + 4:]

    out = {
        'corrupt_header_size_small.bin': put(base, 0, 1032),
        'corrupt_lexmgr_count.bin': put(base, at['lexmgr'], 0x7FFFFFFF),
        'corrupt_wdict_count.bin': put(base, at['wdict'], 0x40000000),
        'corrupt_fdict_count.bin': put(base, at['fdicts'] + 8, 0x20000000),
        'corrupt_phone_count.bin': put(base, at['phones'], 0x01000000),
        'corrupt_real_phones.bin': put(base, at['phones'] + 4, 2),
        'corrupt_feature_count.bin': put(base, at['featmgr'], 0x10000000),
        'corrupt_cost_count.bin': put(base, at['cfmgr'], 0x7FFFFFFF),
        'corrupt_cost_feature.bin': put(base, at['cfmgr'] + 24, 77),
        'corrupt_type_count.bin': put(base, at['tokens'], T + 2),
        'corrupt_token_count.bin': put(base, at['tokens'] + 4, 0x7FFFFFFF),
        'corrupt_token_first.bin': put(base, at['tokens'] + 12 + 4 * 5, 3),
        'corrupt_store_count.bin': put(base, at['store'], 0xFFFFFFF0),
        'corrupt_store_offset.bin': put(base, at['store'] + 20, 9),
    }
    # Cut one byte short of the end of every part.
    bounds = sorted(set(list(at.values()) + [len(base)]))
    for b in bounds[1:]:
        out['trunc_%05d.bin' % (b - 1)] = base[:b - 1]
    return out


def files():
    out = {
        'golden_23.bin': binary(),
        'golden_23_be.bin': binary(order='>'),
        'golden_22.bin': binary('2.2'),
        'golden_22_be.bin': binary('2.2', order='>'),
        'golden_21.bin': binary('2.1'),
        'golden_nomvc.bin': binary(with_block=False),
        'golden_major7.bin': binary(major='7'),
        'golden_23.txt': text_form(),
        'golden_22.txt': text_form('2.2'),
        'golden_headerless.txt': headerless_text(),
    }
    out.update(corrupt())
    return out


if __name__ == '__main__':
    sys.exit(golden_files.main(sys.argv, files, __doc__))
