"""What the corpus selection, the recording step and their checks share: our phone set, the
speak tool's pronunciations read from its spurt XML, Festival's phone names in ours, and the
word structure Festival prints.

Sentences are plain ASCII by the time they get here (corpus.py cleans them), so a sentence's
byte offsets are its character offsets.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "en"))
import phoneset_us  # noqa: E402  (the one list of our phones and their features)

# Silence, in the manifests and in the diphones: Festival's own name for it.
SILENCE = "pau"
PHONES = [name for name, _, _ in phoneset_us.PHONES]
VOICED = {name for name, _, feats in phoneset_us.PHONES if "voiced" in feats}
VOWELS = {name for name, _, feats in phoneset_us.PHONES if "vowel" in feats}

# Festival's US phone set (radio) beyond ours. Each maps to one phone of ours so that Festival's
# segment boundaries stay the alignment; the syllabic consonants lose their schwa, which the
# word's stored phones then show beside the lexicon's.
FESTIVAL_EXTRA = {
    "pau": SILENCE, "h#": SILENCE, "brth": SILENCE,
    "axr": "er", "hv": "hh", "dx": "t", "nx": "n", "el": "l", "em": "m", "en": "n",
}


def festival_phone(name):
    """Our name for one of Festival's segments; ValueError for a name we have no phone for."""
    if name in FESTIVAL_EXTRA:
        return FESTIVAL_EXTRA[name]
    if name in PHONES:
        return name
    raise ValueError("Festival phone %r has no phone in our set" % name)


def read_list(path):
    """A sentence list: (id, text) per "id<TAB>text" line; '#' lines are comments."""
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                ident, text = line.rstrip("\n").split("\t")
                out.append((ident, text))
    return out


def base_phones(phonemes):
    """'d aa1 k . t er0 . ' -> ['d', 'aa', 'k', 't', 'er']."""
    return [re.sub(r"\d+$", "", p) for p in phonemes.split() if p != "."]


def phones_and_stress(phonemes):
    """'d aa1 k . t er0 . ' -> ['d', 'aa1', 'k', 't', 'er0']: what is spoken, syllable breaks aside."""
    return [p for p in phonemes.split() if p != "."]


def syllabified(syllables):
    """[(stress, [phones])] in our lexicon's notation: vowels carry the stress digit, each
    syllable ends in ' . ' as the speak tool writes it."""
    out = []
    for stress, phones in syllables:
        out.append(" ".join(p + str(stress) if p in VOWELS else p for p in phones) + " . ")
    return "".join(out)


# --- the speak tool --------------------------------------------------------------------------

def run_qnspeak(qnspeak, db, text, markup=False):
    args = [qnspeak, "--db", db, "--markup" if markup else "--plain"]
    p = subprocess.run(args, input=text, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("qnspeak failed (%d): %s" % (p.returncode, p.stderr[-2000:]))
    return p.stdout


def read_spurts(xml_text):
    """Every word of the speak tool's output in order, as dicts with its token's offset and
    length in the input (from the token marks), its text, pos, phonemes and whether
    letter-to-sound made them, and the number of the phrase it is in (phrases count on across
    utterances; a new utterance starts a new phrase)."""
    root = ET.fromstring("<doc>" + xml_text + "</doc>")
    words = []
    phrase = -1
    for spurt in root.iter("spurt"):
        phrase += 1
        offset = length = None
        for el in spurt.iter():
            if el.tag == "mark":
                m = re.fullmatch(r"qntk_(\d+)_\d+_(\d+)_\d+", el.get("name", ""))
                if m:
                    offset, length = int(m.group(1)), int(m.group(2))
            elif el.tag == "lex":
                words.append({
                    "text": (el.text or "").strip(),
                    "pos": el.get("pos", ""),
                    "phonemes": el.get("phonemes", ""),
                    "lts": el.get("ltsused") == "true",
                    "offset": offset, "length": length, "phrase": phrase,
                })
                offset = length = None
    return words


def pronounce(qnspeak, db, sentences):
    """Our pronunciation of each sentence: a list of words per sentence (None where the speak
    tool's words do not stand one for one with the sentence's tokens). All sentences go through
    one run, a blank line apart; each word is given back to its sentence by its token's offset."""
    text = "\n\n".join(sentences) + "\n"
    starts, pos = [], 0
    for s in sentences:
        starts.append(pos)
        pos += len(s) + 2
    words = read_spurts(run_qnspeak(qnspeak, db, text))
    out = [[] for _ in sentences]
    bad = set()
    k = 0
    last = None
    for w in words:
        if w["offset"] is None:
            # A second word of one token (a split compound, a spelled acronym): no markup could
            # give it its own phonemes.
            if last is not None:
                bad.add(last)
            continue
        while k + 1 < len(starts) and starts[k + 1] <= w["offset"]:
            k += 1
        last = k
        begin = w["offset"] - starts[k]
        # The token holds the punctuation after the word.
        token = sentences[k][begin:begin + w["length"]].rstrip(",.?!")
        if token.lower() != w["text"]:
            bad.add(k)
        w = dict(w, offset=begin)
        out[k].append(w)
    return [None if i in bad or not ws else ws for i, ws in enumerate(out)]


def diphones(words):
    """Phone pairs of a sentence as our pipeline says it: silence at both ends and between
    phrases, pairs across word boundaries included."""
    seq = [SILENCE]
    phrase = words[0]["phrase"] if words else 0
    for w in words:
        if w["phrase"] != phrase:
            seq.append(SILENCE)
            phrase = w["phrase"]
        seq += base_phones(w["phonemes"])
    seq.append(SILENCE)
    return [(a, b) for a, b in zip(seq, seq[1:])]


# --- Festival --------------------------------------------------------------------------------

FESTIVAL_VOICE = "voice_cmu_us_slt_arctic_hts"

# Prints, for the utterance u, one line per word: "W name" and then, per syllable, its stress
# and segment names; segments of a word with no syllables of its own (the "'s" Festival splits
# off) come with the word before it.
FESTIVAL_WORDS = r"""
(define (qn_words u fd)
  (mapcar
   (lambda (w)
     (format fd "W %s" (item.name w))
     (mapcar
      (lambda (syl)
        (format fd " | %s" (item.feat syl "stress"))
        (mapcar (lambda (s) (format fd " %s" (item.name s))) (item.daughters syl)))
      (item.daughters (item.relation w 'SylStructure)))
     (format fd "\n"))
   (utt.relation.items u 'Word))
  t)
"""


def scheme_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def read_festival_words(lines):
    """Festival's word lines -> [(name, [(stress, [phones...])])], words with no syllables
    folded into the word before them (their name appended)."""
    words = []
    for line in lines:
        if not line.startswith("W "):
            continue
        parts = line[2:].rstrip("\n").split(" | ")
        name = parts[0].strip()
        syls = []
        for p in parts[1:]:
            f = p.split()
            syls.append((int(f[0]), f[1:]))
        if not syls and words:
            words[-1] = (words[-1][0] + name, words[-1][1])
        else:
            words.append((name, syls))
    return words
