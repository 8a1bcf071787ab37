#!/bin/sh
# Makes tests/data/synth/slt_sentence.wav, the natural sentence of the MLSA vocoder's SPTK
# comparison: Festival's HTS voice (Debian's festival and festvox-us-slt-hts) speaks it at its own
# rate, sox resamples it to 16 kHz 16-bit mono and trims the silence at both ends to 50 ms.
# Run from anywhere; the fixture is committed, so the tests do not need Festival.
set -eu
out="$(cd "$(dirname "$0")/../data/synth" && pwd)/slt_sentence.wav"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
echo "She sells fresh bread at the market every morning." > "$tmp/text.txt"
text2wave -eval "(voice_cmu_us_slt_arctic_hts)" "$tmp/text.txt" -o "$tmp/slt.wav"
sox "$tmp/slt.wav" -r 16000 -b 16 -c 1 "$tmp/trimmed.wav" \
    silence 1 0.01 0.2% reverse silence 1 0.01 0.2% reverse pad 0.05 0.05
cp "$tmp/trimmed.wav" "$out"
soxi "$out"
