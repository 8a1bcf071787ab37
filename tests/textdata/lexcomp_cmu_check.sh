#!/bin/bash
# Usage: lexcomp_cmu_check.sh QN_LEXCOMP PYTHON3 CONVERTER SOURCE [QN_TPDB]
# A real pronouncing dictionary through the compressor: a 5,000-word lexicon made from the
# installed source encodes; the table printed back equals the input sorted by sort(1) on the word
# (stable, byte order); 1,000 sampled words, and words that are absent, look up as the input says.
set -u
tool=$1 python=$2 converter=$3 source=$4 tpdb=${5:-}
work=$(mktemp -d /tmp/qn_lexcomp_XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

[ -r "$source" ] || fail "no dictionary at $source (festlex-cmu is installed by setup.sh)"
"$python" "$converter" "$source" "$work/lex.txt" --words 5000 || fail "converter"
entries=$(wc -l < "$work/lex.txt")
[ "$entries" -ge 5000 ] || fail "only $entries entries"

"$tool" build "$work/lex.txt" "$work/lex.tbl" || fail "build"
"$tool" text "$work/lex.tbl" "$work/back.txt" || fail "text"
LC_ALL=C sort -s -k1,1 "$work/lex.txt" > "$work/sorted.txt"
cmp "$work/sorted.txt" "$work/back.txt" || fail "printed table differs from the sorted input"

# Stored in a container with the data-base tool and read back through the container's reader.
if [ -n "$tpdb" ]; then
  "$tpdb" new "$work/voice.tpdb" || fail "new container"
  "$tpdb" put "$work/voice.tpdb" TPOBJ_LEXCOMP:MAIN "$work/lex.tbl" || fail "put"
  "$tool" dbtext "$work/voice.tpdb" TPOBJ_LEXCOMP:MAIN "$work/db.txt" || fail "dbtext"
  cmp "$work/sorted.txt" "$work/db.txt" || fail "the table read from the container differs"
fi

# Every fifth word, up to 1,000, and the entries the input gives each of them, in input order.
cut -f1 "$work/lex.txt" | awk '!seen[$0]++' | awk 'NR % 5 == 1' | head -n 1000 > "$work/words"
[ "$(wc -l < "$work/words")" = 1000 ] || fail "fewer than 1000 sampled words"
awk -F'\t' 'NR == FNR { want[$1] = 1; order[++n] = $1; next }
            ($1 in want) { got[$1] = got[$1] $0 "\n" }
            END { for (i = 1; i <= n; ++i) printf "%s", got[order[i]] }' \
  "$work/words" "$work/lex.txt" > "$work/expect"
"$tool" lookup "$work/lex.tbl" < "$work/words" > "$work/got" || fail "lookup"
cmp "$work/expect" "$work/got" || fail "lookups differ from the input"

# Absent words: a prefix, an extension and a changed letter of present ones.
printf 'zzzzzq\naaaaaaaaaaaaa\nabandonx\n' > "$work/absent"
grep -qxF -f "$work/absent" <(cut -f1 "$work/lex.txt") && fail "absent words are present"
[ -z "$("$tool" lookup "$work/lex.tbl" < "$work/absent")" ] || fail "an absent word was found"
echo "ok: $entries entries"
