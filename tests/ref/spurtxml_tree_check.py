#!/usr/bin/python3
"""Judges the printed forms of a spurt XML element tree: the XML file must be well-formed for
Python's expat, the JSON file must load with Python's json, and the two must describe the same
tree: the same elements in the same order, the same words of text and every XML attribute in the
JSON under its kind's key ("spurt attributes", "break attributes", "mark attributes", "word
attributes", "lex attributes" or "extra attributes"), value lists as numbers with null for "-".

usage: spurtxml_tree_check.py TREE.xml TREE.json
"""
import json
import os
import sys
import xml.parsers.expat

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import pychecks  # noqa: E402

LISTS = ["f0_tgt", "dur_tgt", "nrg_tgt", "f0_usel", "dur_usel", "nrg_usel", "rev_dsp",
         "f0_dsp", "dur_dsp", "nrg_dsp"]


class Element:
    def __init__(self, name, attrs):
        self.name, self.attrs, self.children, self.text = name, attrs, [], []


def read_xml(path):
    """The element tree as expat reads it; character data of an element joined word by word."""
    root = []
    stack = []
    parser = xml.parsers.expat.ParserCreate()

    def start(name, attrs):
        e = Element(name, attrs)
        if stack:
            stack[-1].children.append(e)
        else:
            root.append(e)
        stack.append(e)

    def end(name):
        stack.pop()

    def chars(data):
        if stack:
            stack[-1].text.append(data)

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = chars
    with open(path, "rb") as f:
        data = f.read()
    if not data:  # an empty tree writes nothing
        return None
    parser.Parse(data, True)
    return root[0] if root else None


def number(text):
    return None if text == "-" else float(text)


def close(a, b):
    if a is None or b is None:
        return a is b
    return abs(a - b) < 0.0015


def compare(x, j, where):
    """x: an Element from the XML; j: its JSON object."""
    pychecks.check(isinstance(j, dict) and len(j) == 1, where + ": one key per element")
    (name, body), = j.items()
    where = where + "/" + name
    pychecks.check(name == x.name, where + ": name %r against %r" % (name, x.name))
    attrs = dict(x.attrs)
    seen = {}

    def take(key, value):
        seen[key] = value

    if "spurt attributes" in body:
        for k, v in body["spurt attributes"].items():
            take(k, v)
    if "break attributes" in body:
        b = body["break attributes"]
        pychecks.check(close(float(attrs.get("time", "0")), b["time"]), where + ": break time")
        attrs.pop("time", None)
        if "type" in attrs:
            pychecks.check(int(attrs.pop("type")) == b["type"], where + ": break type")
        else:
            pychecks.check(b["type"] == -1, where + ": break without type")
    if "mark attributes" in body:
        name_ = body["mark attributes"]["name"]
        pychecks.check(attrs.pop("name", "") == name_, where + ": mark name")
    if "word attributes" in body:
        w = body["word attributes"]
        for key in LISTS:
            want = [number(t) for t in attrs.pop(key, "").split()]
            got = w[key]
            pychecks.check(len(want) == len(got) and all(close(a, b) for a, b in zip(want, got)),
                           where + ": %s %r against %r" % (key, got, want))
        pychecks.check(attrs.pop("tkid", "").split() == w["tkid"], where + ": tkid")
        lex = [c for c in x.children if c.name.lower() == "lex"]
        if lex:
            pychecks.check(" ".join("".join(lex[0].text).split()) == w["word"], where + ": word text")
    if "lex attributes" in body:
        lx = body["lex attributes"]
        pychecks.check(attrs.pop("phonemes", "").split() == lx["phonemes"], where + ": phonemes")
        pychecks.check(attrs.pop("pos", "") == lx["pos"], where + ": pos")
        pychecks.check(attrs.pop("entry", "") == lx["lex entry"], where + ": entry")
    for k, v in body.get("extra attributes", {}).items():
        take(k, v)
    for k, v in seen.items():
        pychecks.check(attrs.pop(k, None) == v, where + ": attribute %s=%r" % (k, v))
    pychecks.check(not attrs, where + ": attributes missing from the JSON: %r" % attrs)
    text = " ".join("".join(x.text).split())
    pychecks.check(body.get("text", "") == text, where + ": text %r against %r" % (body.get("text"), text))
    children = body.get("children", [])
    pychecks.check(len(children) == len(x.children), where + ": %d children against %d" %
                   (len(children), len(x.children)))
    for cx, cj in zip(x.children, children):
        compare(cx, cj, where)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        root = read_xml(sys.argv[1])
    except xml.parsers.expat.ExpatError as e:
        pychecks.check(False, "expat: %s" % e)
        pychecks.finish()
    with open(sys.argv[2], "rb") as f:
        data = json.loads(f.read().decode("utf-8"))
    pychecks.check(list(data) == ["spurtxml"] and len(data["spurtxml"]) == 1, "JSON top level")
    top = data["spurtxml"][0]
    if root is None:
        pychecks.check(top == {"empty spurt": {}}, "an empty tree")
    else:
        compare(root, top, "")
    pychecks.finish()


main()
