#!/usr/bin/python3
"""Converts the letter-to-sound trees of Debian's festlex-cmu (cmu_lts_rules.scm) into the compact
model's text form: per letter "Letter: x leaves L nodes I", the leaves ("T output", "#" for
silence, "_" joining phones) and the inner nodes ("N question value yes no"), root first.

usage: cmu_lts_to_ccart.py RULES OUT

The trees were grown on words padded with one "#" on each side, a letter further out reading
"0". The compact model pads every side with "#" as far as its context reaches, so the questions
about the word's edge are rewritten to ask the same thing of that padding:
- "k letters back is 0" (beyond the first "#") becomes "k-1 letters back is #";
- "k letters back is #" (exactly the one "#") becomes "k-1 letters back is #? no : k letters back
  is #?", two nodes sharing the subtree of the answer no;
and the same forwards. One letter away, "#" needs no change and "0" can never hold.
"""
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
    return [(entry[0], entry[1]) for entry in out]


def is_question(node):
    return (len(node) == 3 and isinstance(node[0], list) and len(node[0]) == 3
            and node[0][1] == "is")


def leaf_output(node):
    best = node[0][-1]
    return "#" if best == "_epsilon_" else best.replace("-", "_")


def feature(step, count):
    return "%sname" % ((step + ".") * count)


def convert(letter, root):
    leaves, leaf_index, inner = [], {}, []

    def leaf(out):
        if out not in leaf_index:
            leaf_index[out] = len(leaves)
            leaves.append(out)
        return ("leaf", leaf_index[out])

    def number(node):
        if not is_question(node):
            return leaf(leaf_output(node))
        name, _, value = node[0]
        m = re.fullmatch(r"((?:[pn]\.)*)name", name)
        if not m:
            raise ValueError("letter %s: question %r" % (letter, name))
        path = m.group(1)
        steps = path.count("p.") + path.count("n.")
        direction = "p" if "p." in path else "n"
        slot = len(inner)
        inner.append(None)
        if steps >= 2 and value == "0":
            yes, no = number(node[1]), number(node[2])
            inner[slot] = (feature(direction, steps - 1), "#", yes, no)
        elif steps >= 2 and value == "#":
            second = len(inner)
            inner.append(None)
            yes, no = number(node[1]), number(node[2])
            inner[slot] = (feature(direction, steps - 1), "#", no, ("inner", second))
            inner[second] = (name, "#", yes, no)
        else:
            yes, no = number(node[1]), number(node[2])
            inner[slot] = (name, value, yes, no)
        return ("inner", slot)

    top = number(root)
    base = len(leaves)

    def ref(r):
        return r[1] if r[0] == "leaf" else base + r[1]

    lines = ["Letter: %s leaves %d nodes %d" % (letter, len(leaves), len(inner))]
    lines += ["T " + out for out in leaves]
    lines += ["N %s %s %d %d" % (q, v, ref(y), ref(n)) for q, v, y, n in inner]
    if top[0] == "leaf" and len(leaves) != 1:
        raise ValueError("letter %s: a leaf for a root" % letter)
    return lines


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding="latin-1") as f:
        trees = parse(f.read())
    lines = ["# letter-to-sound trees of festlex-cmu in the compact model's text form",
             "Number_Trees: %d" % len(trees)]
    for letter, root in trees:
        lines += convert(letter, root)
    with open(argv[2], "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
