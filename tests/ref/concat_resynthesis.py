#!/usr/bin/python3
"""Judges the resynthesis of a recorded sentence by unit concatenation against the recording.

    concat_resynthesis.py ORIGINAL.wav OURS.wav LEAD TRAIL

Both files are read with Python's own wave module. With natural joins the concatenation must
give the recording back: the same rate and length, every sample between the leading pause (LEAD
samples) and the trailing pause (TRAIL samples) identical, the leading pause faded in linearly
(sample i times i / LEAD, truncated toward zero) and the trailing pause faded out (sample j of it
times (TRAIL - 1 - j) / TRAIL); the fades are allowed one unit of rounding.
"""
import array
import sys
import wave

sys.path.insert(0, __file__.rsplit("/", 2)[0] + "/common")
from pychecks import check, finish  # noqa: E402


def samples(path):
    with wave.open(path, "rb") as w:
        check(w.getnchannels() == 1 and w.getsampwidth() == 2, "%s is 16-bit mono" % path)
        data = array.array("h", w.readframes(w.getnframes()))
        if sys.byteorder == "big":
            data.byteswap()
        return w.getframerate(), data


def trunc(v):
    return int(v)  # toward zero, as the concatenation truncates


def main():
    orig_path, ours_path, lead, trail = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rate_o, orig = samples(orig_path)
    rate_u, ours = samples(ours_path)
    check(rate_o == rate_u, "rates %d and %d agree" % (rate_o, rate_u))
    check(len(orig) == len(ours), "lengths %d and %d agree" % (len(orig), len(ours)))
    n = min(len(orig), len(ours))
    speech = [i for i in range(lead, n - trail) if orig[i] != ours[i]]
    check(not speech, "speech identical (%d samples differ, first at %s)" % (len(speech), speech[:1]))
    fade_in = [i for i in range(0, min(lead, n)) if abs(ours[i] - trunc(orig[i] * (i / lead))) > 1]
    check(not fade_in, "leading pause faded in (%d samples off)" % len(fade_in))
    fade_out = [j for j in range(trail) if 0 <= n - trail + j < n and
                abs(ours[n - trail + j] - trunc(orig[n - trail + j] * ((trail - 1 - j) / trail))) > 1]
    check(not fade_out, "trailing pause faded out (%d samples off)" % len(fade_out))
    print("compared %d samples: %d of speech" % (n, max(0, n - trail - lead)))
    finish()


if __name__ == "__main__":
    main()
