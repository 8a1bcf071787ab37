#!/usr/bin/python3
"""Builds the character tables of the UTF-8 normaliser (foundation/qntp_utf8_normalise.cpp).

The normaliser is pinned to the Unicode 7.0 repertoire: a character first assigned in 8.0 or later
is unassigned for it, whatever today's data files say. Debian's unicode-data package ships a newer
edition of the database, so every property below is taken from those files and then cut back to
the characters whose DerivedAge is 7.0 or earlier. Decompositions and combining classes of an
assigned character never change between editions (Unicode's stability policy), so the cut gives
the 7.0 values; the quick-check fields are derived here from the 7.0 repertoire alone, because a
later character may make an old one a possible second half of a composition.

Run with Debian's python3:
    /usr/bin/python3 data/unicode/gen_unorm_tables.py [UNICODE_DIR] > foundation/qntp_utf8_normalise_tables.inc
UNICODE_DIR defaults to /usr/share/unicode. With --check FILE first, nothing is written: the run
fails when FILE differs from what the script would write (the test suite runs it so). The script checks its own derivations against
DerivedNormalizationProps.txt (restricted to the same repertoire) and stops on any difference.
"""

import sys

import io

ARGS = sys.argv[1:]
CHECK = None
if len(ARGS) >= 2 and ARGS[0] == "--check":
    CHECK = ARGS[1]
    ARGS = ARGS[2:]
UDIR = ARGS[0] if ARGS else "/usr/share/unicode"
MAX_AGE = (7, 0)
NCODES = 0x110000
SHIFT = 7

S_BASE, L_BASE, V_BASE, T_BASE = 0xAC00, 0x1100, 0x1161, 0x11A7
L_COUNT, V_COUNT, T_COUNT = 19, 21, 28
N_COUNT = V_COUNT * T_COUNT
S_COUNT = L_COUNT * N_COUNT

# Index 0 of every list is the value of an unassigned code point, so that record 0 is all zeros.
CATEGORIES = ["Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd",
              "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf",
              "Cs", "Co"]
BIDI = ["", "L", "LRE", "LRO", "R", "AL", "RLE", "RLO", "PDF", "EN", "ES", "ET", "AN", "CS", "NSM",
        "BN", "B", "S", "WS", "ON", "LRI", "RLI", "FSI", "PDI"]
WIDTHS = ["N", "A", "F", "H", "Na", "W"]
DECOMP_TAGS = ["", "<font>", "<noBreak>", "<initial>", "<medial>", "<final>", "<isolated>",
               "<circle>", "<super>", "<sub>", "<vertical>", "<wide>", "<narrow>", "<small>",
               "<square>", "<fraction>", "<compat>"]
QC_YES, QC_MAYBE, QC_NO = 0, 1, 2


def data_lines(name):
    with open(f"{UDIR}/{name}", encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield line


def code_range(text):
    if ".." in text:
        a, b = text.split("..")
        return range(int(a, 16), int(b, 16) + 1)
    return range(int(text, 16), int(text, 16) + 1)


def read_ages():
    assigned = bytearray(NCODES)
    for line in data_lines("DerivedAge.txt"):
        codes, age = [p.strip() for p in line.split(";")[:2]]
        major, minor = (int(x) for x in age.split("."))
        if (major, minor) <= MAX_AGE:
            for c in code_range(codes):
                assigned[c] = 1
    return assigned


def read_unicode_data(assigned):
    chars = {}
    first = None
    with open(f"{UDIR}/UnicodeData.txt", encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            code = int(fields[0], 16)
            name = fields[1]
            if name.endswith(", First>"):
                first = code
                continue
            span = range(first, code + 1) if name.endswith(", Last>") else range(code, code + 1)
            first = None
            for c in span:
                if assigned[c]:
                    chars[c] = fields
    return chars


def read_widths(assigned):
    widths = {}
    for line in data_lines("EastAsianWidth.txt"):
        codes, width = [p.strip() for p in line.split(";")[:2]]
        for c in code_range(codes):
            if assigned[c]:
                widths[c] = width
    return widths


def read_exclusions(assigned):
    excluded = set()
    for line in data_lines("CompositionExclusions.txt"):
        for c in code_range(line.split()[0]):
            if assigned[c]:
                excluded.add(c)
    return excluded


def main():
    assigned = read_ages()
    chars = read_unicode_data(assigned)
    widths = read_widths(assigned)
    excluded = read_exclusions(assigned)

    ccc = {c: int(f[3]) for c, f in chars.items()}
    decomp = {}  # code point -> (tag index, [code points])
    for c, f in chars.items():
        if not f[5]:
            continue
        parts = f[5].split()
        tag = 0
        if parts[0].startswith("<"):
            tag = DECOMP_TAGS.index(parts[0])
            parts = parts[1:]
        decomp[c] = (tag, [int(p, 16) for p in parts])
        for p in decomp[c][1]:
            assert assigned[p], f"{c:04X} maps to an unassigned character {p:04X}"

    def is_hangul(c):
        return S_BASE <= c < S_BASE + S_COUNT

    # Full composition exclusion: mappings that canonical composition never rebuilds.
    full_exclusion = set()
    for c, (tag, seq) in decomp.items():
        if tag != 0:
            continue
        if c in excluded or len(seq) == 1 or ccc.get(seq[0], 0) != 0:
            full_exclusion.add(c)
    pairs = {}
    for c, (tag, seq) in decomp.items():
        if tag == 0 and c not in full_exclusion:
            assert len(seq) == 2, f"{c:04X}"
            pairs[(seq[0], seq[1])] = c
    firsts = sorted({a for a, _ in pairs})
    lasts = sorted({b for _, b in pairs})

    def full_decomposition(c, compat):
        if is_hangul(c):
            s = c - S_BASE
            out = [L_BASE + s // N_COUNT, V_BASE + (s % N_COUNT) // T_COUNT]
            if s % T_COUNT:
                out.append(T_BASE + s % T_COUNT)
            return out
        entry = decomp.get(c)
        if entry is None or (entry[0] != 0 and not compat):
            return [c]
        out = []
        for p in entry[1]:
            out.extend(full_decomposition(p, compat))
        return out

    def quick_checks(c):
        if c not in chars:
            return (QC_YES,) * 4
        nfd = QC_NO if full_decomposition(c, False) != [c] else QC_YES
        nfkd = QC_NO if full_decomposition(c, True) != [c] else QC_YES
        if c in full_exclusion:
            nfc = QC_NO
        elif c in lasts or V_BASE <= c < V_BASE + V_COUNT or T_BASE < c < T_BASE + T_COUNT:
            nfc = QC_MAYBE
        else:
            nfc = QC_YES
        if nfc == QC_NO or full_decomposition(c, True) != full_decomposition(c, False):
            nfkc = QC_NO
        else:
            nfkc = nfc
        return nfd, nfkd, nfc, nfkc

    check_against_derived_props(assigned, chars, quick_checks, full_exclusion)

    # Character records and their two-level index.
    records = [(0, 0, 0, 0, 0, 0)]
    record_of = {records[0]: 0}
    record_index = []
    for c in range(NCODES):
        if c in chars:
            f = chars[c]
            qc = quick_checks(c)
            rec = (CATEGORIES.index(f[2]), ccc[c], BIDI.index(f[4]), 1 if f[9] == "Y" else 0,
                   WIDTHS.index(widths.get(c, "N")), qc[0] | qc[1] << 2 | qc[2] << 4 | qc[3] << 6)
        else:
            rec = records[0]
        if rec not in record_of:
            record_of[rec] = len(records)
            records.append(rec)
        record_index.append(record_of[rec])
    rec_l1, rec_l2 = split_two_levels(record_index, SHIFT)

    # Decomposition data: position 0 stands for "no mapping", so the data starts with a filler.
    decomp_data = [0]
    decomp_pos = [0] * NCODES
    for c in sorted(decomp):
        tag, seq = decomp[c]
        decomp_pos[c] = len(decomp_data)
        decomp_data.append(len(seq) << 8 | tag)
        decomp_data.extend(seq)
    assert len(decomp_data) < 0x10000
    dec_l1, dec_l2 = split_two_levels(decomp_pos, SHIFT)

    first_ranges = ranges_of(firsts)
    last_ranges = ranges_of(lasts)
    first_idx = {c: i for i, c in enumerate(firsts)}
    last_idx = {c: i for i, c in enumerate(lasts)}
    pair_table = [0] * (len(firsts) * len(lasts))
    for (a, b), c in pairs.items():
        pair_table[first_idx[a] * len(lasts) + last_idx[b]] = c
    comp_l1, comp_l2 = split_two_levels(pair_table, 2)

    longest = max(len(full_decomposition(c, True)) for c in list(decomp) + [S_BASE + 1])

    out = io.StringIO()
    out.write("// Generated by data/unicode/gen_unorm_tables.py from the Unicode Character Database\n")
    out.write("// files of Debian's unicode-data package, cut back to the Unicode 7.0 repertoire.\n")
    out.write("// Do not edit: run the script again.\n\n")
    out.write("// Included once, by foundation/qntp_utf8_normalise.cpp.\n\n")
    out.write(f"#define QNTP_UNORM_SHIFT {SHIFT}\n")
    out.write(f"#define QNTP_UNORM_FIRST_RANGES {len(first_ranges)}\n")
    out.write(f"#define QNTP_UNORM_LAST_RANGES {len(last_ranges)}\n")
    out.write(f"#define QNTP_UNORM_FIRST_COUNT {len(firsts)}\n")
    out.write(f"#define QNTP_UNORM_LAST_COUNT {len(lasts)}\n")
    out.write(f"#define QNTP_UNORM_RECORD_COUNT {len(records)}\n")
    out.write(f"#define QNTP_UNORM_DECOMP_WORDS {len(decomp_data)}\n")
    out.write(f"#define QNTP_UNORM_PAIR_BLOCKS {len(comp_l1)}\n")
    out.write("// Longest full decomposition of one character, in code points.\n")
    out.write(f"#define QNTP_UNORM_MAX_DECOMP {longest}\n\n")
    out.write("// Record fields: general category, canonical combining class, bidirectional class,\n")
    out.write("// mirrored, East Asian width, quick-check byte (2 bits each: NFD, NFKD, NFC, NFKC;\n")
    out.write("// 0 yes, 1 maybe, 2 no).\n")
    out.write("// Categories: " + " ".join(CATEGORIES) + "\n")
    out.write("// Bidirectional classes (0 = none): " + " ".join(BIDI[1:]) + "\n")
    out.write("// Widths: " + " ".join(WIDTHS) + "\n")
    out.write("static const QNTP_unorm_record qntp_unorm_records[] = {\n")
    for r in records:
        out.write("    {%d, %d, %d, %d, %d, %d},\n" % r)
    out.write("};\n\n")
    write_array(out, "uint8_t", "qntp_unorm_record_index1", rec_l1)
    write_array(out, "uint16_t", "qntp_unorm_record_index2", rec_l2)
    out.write("// Header word: number of code points << 8 | tag (0 canonical; compatibility tags:\n")
    out.write("// " + " ".join(DECOMP_TAGS[1:]) + ", 1 upwards).\n")
    write_array(out, "uint32_t", "qntp_unorm_decomp_data", decomp_data, hex_values=True)
    write_array(out, "uint8_t", "qntp_unorm_decomp_index1", dec_l1)
    write_array(out, "uint16_t", "qntp_unorm_decomp_index2", dec_l2)
    write_ranges(out, "qntp_unorm_first_ranges", first_ranges)
    write_ranges(out, "qntp_unorm_last_ranges", last_ranges)
    write_array(out, "uint16_t", "qntp_unorm_pair_index1", comp_l1)
    write_array(out, "uint32_t", "qntp_unorm_pair_index2", comp_l2, hex_values=True)

    text = out.getvalue()
    if CHECK is None:
        sys.stdout.write(text)
        return
    with open(CHECK, encoding="utf-8") as f:
        if f.read() != text:
            sys.exit(f"{CHECK} is not what the generator makes: run it again")
    print(f"{CHECK}: up to date")


def split_two_levels(values, shift):
    """Cuts values into blocks of 1 << shift, shares equal blocks, returns (block numbers, blocks)."""
    size = 1 << shift
    values = list(values) + [0] * (-len(values) % size)
    blocks = {}
    level1, level2 = [], []
    for i in range(0, len(values), size):
        block = tuple(values[i:i + size])
        if block not in blocks:
            blocks[block] = len(blocks)
            level2.extend(block)
        level1.append(blocks[block])
    return level1, level2


def ranges_of(codes):
    ranges = []
    for i, c in enumerate(codes):
        if ranges and ranges[-1][0] + ranges[-1][1] == c:
            ranges[-1][1] += 1
        else:
            ranges.append([c, 1, i])
    return ranges


def write_array(out, ctype, name, values, hex_values=False):
    if ctype == "uint8_t":
        assert max(values) < 0x100, name
    if ctype == "uint16_t":
        assert max(values) < 0x10000, name
    out.write(f"static const {ctype} {name}[{len(values)}] = {{\n")
    per_line = 8 if hex_values else 16
    for i in range(0, len(values), per_line):
        chunk = values[i:i + per_line]
        text = ", ".join(("0x%X" % v) if hex_values else str(v) for v in chunk)
        out.write(f"    {text},\n")
    out.write("};\n\n")


def write_ranges(out, name, ranges):
    out.write(f"static const QNTP_unorm_range {name}[{len(ranges)}] = {{\n")
    for first, count, index in ranges:
        out.write(f"    {{0x{first:04X}, {count}, {index}}},\n")
    out.write("};\n\n")


def check_against_derived_props(assigned, chars, quick_checks, full_exclusion):
    """The published derived properties, cut to the same repertoire, must agree with ours."""
    names = {"NFD_QC": 0, "NFKD_QC": 1, "NFC_QC": 2, "NFKC_QC": 3}
    values = {"N": QC_NO, "M": QC_MAYBE}
    published = {}
    published_fce = set()
    for line in data_lines("DerivedNormalizationProps.txt"):
        parts = [p.strip() for p in line.split(";")]
        if parts[1] == "Full_Composition_Exclusion":
            published_fce.update(c for c in code_range(parts[0]) if assigned[c])
        elif parts[1] in names:
            for c in code_range(parts[0]):
                if assigned[c]:
                    published[(c, names[parts[1]])] = values[parts[2]]
    problems = []
    for c in chars:
        qc = quick_checks(c)
        for form in range(4):
            if qc[form] != published.get((c, form), QC_YES):
                problems.append(f"{c:04X} form {form}: ours {qc[form]}, published "
                                f"{published.get((c, form), QC_YES)}")
    if published_fce != full_exclusion:
        problems.append("full composition exclusion differs: "
                        + " ".join("%04X" % c for c in sorted(published_fce ^ full_exclusion)))
    if problems:
        sys.exit("quick-check derivation disagrees with DerivedNormalizationProps.txt:\n"
                 + "\n".join(problems[:40]))


if __name__ == "__main__":
    main()
