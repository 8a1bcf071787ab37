#!/usr/bin/python3
"""Letter-to-sound trees of Debian's festlex-cmu as a compact-model text, with reference
pronunciations worked out by walking the original trees.

usage: lts_cmu.py RULES.scm DICTIONARY OUTDIR [STEP]

Writes OUTDIR/cmu.ccart.txt (the trees in the compact model's text form: one tree per letter,
leaves first with one leaf per distinct output, the root as the first inner node) and
OUTDIR/cmu_words.txt (every STEP-th plain word of the dictionary, a TAB, and its phones).

The reference walk reads the Scheme trees themselves, never the text it writes, so that a
model read from that text is judged by an independent reading of the same trees. Its rules:
a question "p.p.name is x" asks whether the letter two before the current one is x, with '#'
padding the word on both sides; a leaf's class is the last item of its list; "_epsilon_" is
silence; "-" joins phones. Outputs are merged as the model's pronunciation does: a repeat of the
previous output, or the previous vowel again with another stress digit, adds nothing.
"""
import os
import re
import sys


def tokens(text):
    for m in re.finditer(r"[()]|[^\s()]+", text):
        yield m.group(0)


def parse(text):
    start = text.index("'(", text.index("cmu_lts_rules"))
    stack, out = [], None
    for tok in tokens(text[start + 1:]):
        if tok == "(":
            stack.append([])
        elif tok == ")":
            done = stack.pop()
            if not stack:
                out = done
                break
            stack[-1].append(done)
        else:
            stack[-1].append(tok)
    return {entry[0]: entry[1] for entry in out}


def is_question(node):
    return len(node) == 3 and isinstance(node[0], list) and len(node[0]) == 3 and node[0][1] == "is"


def leaf_output(node):
    best = node[0][-1]
    if best == "_epsilon_":
        return "#"
    return best.replace("-", "_")


def steps(feature):
    path = feature[:-4]
    return path.count("p"), path.count("n")


def convert(trees):
    lines = ["# letter-to-sound trees of the CMU pronouncing dictionary", "Number_Trees: %d" % len(trees)]
    for letter, root in trees.items():
        leaves, inner = [], []
        leaf_index = {}

        def number(node):
            if not is_question(node):
                out = leaf_output(node)
                if out not in leaf_index:
                    leaf_index[out] = len(leaves)
                    leaves.append(out)
                return ("leaf", leaf_index[out])
            slot = len(inner)
            inner.append(None)
            yes, no = number(node[1]), number(node[2])
            inner[slot] = (node[0][0], node[0][2], yes, no)
            return ("inner", slot)

        number(root)
        base = len(leaves)

        def ref(r):
            return r[1] if r[0] == "leaf" else base + r[1]

        lines.append("Letter: %s leaves %d nodes %d" % (letter, len(leaves), len(inner)))
        lines += ["T " + out for out in leaves]
        lines += ["N %s %s %d %d" % (q, v, ref(y), ref(n)) for q, v, y, n in inner]
    return "\n".join(lines) + "\n"


def context_of(trees):
    best = 0

    def walk(node):
        nonlocal best
        if is_question(node):
            p, n = steps(node[0][0])
            best = max(best, p + n)
            walk(node[1])
            walk(node[2])

    for root in trees.values():
        walk(root)
    return best


def pronounce(trees, context, word):
    padded = ["#"] * context + list(word) + ["#"] * context
    out, prev = [], ""
    for i, letter in enumerate(word):
        node = trees.get(letter)
        if node is None:
            continue
        while is_question(node):
            p, n = steps(node[0][0])
            asked = padded[context + i - p + n]
            node = node[1] if asked == node[0][2] else node[2]
        o = leaf_output(node)
        if o.startswith("0"):
            o = "#"
        same = o == prev
        restressed = (len(o) == len(prev) and len(o) > 0 and o[-1] in "01234" and o[:-1] == prev[:-1])
        if same or restressed or o == "#":
            continue
        out.append(o)
        prev = o
    return " ".join(out).replace("_", " ")


def main():
    rules, dictionary, outdir = sys.argv[1:4]
    step = int(sys.argv[4]) if len(sys.argv) > 4 else 97
    with open(rules, encoding="latin-1") as f:
        trees = parse(f.read())
    context = context_of(trees)
    with open(os.path.join(outdir, "cmu.ccart.txt"), "w") as f:
        f.write(convert(trees))
    words = []
    with open(dictionary, encoding="latin-1") as f:
        for line in f:
            m = re.match(r'\("([a-z]+)"', line)
            if m and (not words or words[-1] != m.group(1)):
                words.append(m.group(1))
    with open(os.path.join(outdir, "cmu_words.txt"), "w") as f:
        for w in words[::step]:
            f.write("%s\t%s\n" % (w, pronounce(trees, context, w)))


if __name__ == "__main__":
    main()
