#!/bin/bash
# Usage: tpdb_tool_check.sh QN_TPDB
# Builds a container with the data-base tool and judges it with cmp, od, head and tail only.
set -u
tool=$1
work=$(mktemp -d /tmp/qn_tpdb_tool_XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

u32() {  # u32 at a byte offset, read by od in the host's order
  od -A n -t u4 -j "$2" -N 4 "$1" | tr -d ' '
}

# Payloads: text, binary bytes of every value, an empty-line text, a larger one.
printf 'hello container\n' > "$work/a"
for i in $(seq 0 255); do printf "\\$(printf %03o $i)"; done > "$work/b"
printf '\n' > "$work/c"
seq 1 5000 > "$work/d"

db=$work/t.tpdb
"$tool" new "$db" LANGUAGE=en-US REGION=GB || fail "new"
"$tool" put "$db" TPOBJ_JSON:A "$work/a" || fail "put A"
"$tool" put "$db" TPOBJ_JSON:AB "$work/b" || fail "put AB"
"$tool" put "$db" TPOBJ_USELVOICE:MAIN "$work/c" || fail "put MAIN"
"$tool" put "$db" TPOBJ_JSON:D "$work/d" "$work/t2.tpdb" || fail "put D to a new file"
mv "$work/t2.tpdb" "$db"

check() {  # the layout of $db against the expected objects: name=payload-file ...
  [ "$(head -c 25 "$db")" = "QUENDARI TPDATABASE v 1.0" ] || fail "magic"
  [ "$(u32 "$db" 25)" = 1 ] || fail "byte-order mark"
  local h maindb idx isize
  h=$(u32 "$db" 29)
  tail -c +34 "$db" | head -c "$h" > "$work/header"
  "$tool" header "$db" | cmp - "$work/header" || fail "header text"
  maindb=$(sed -n 's/^MAINDB_SIZE = //p' "$work/header")
  idx=$((33 + h + maindb))
  isize=$(u32 "$db" "$idx")
  [ $((idx + 4 + isize)) = "$(stat -c %s "$db")" ] || fail "index is not the end of the file"
  tail -c +$((idx + 5)) "$db" > "$work/index"
  "$tool" index "$db" | cmp - "$work/index" || fail "index text"
  [ "$(head -n 1 "$work/index")" = "$#" ] || fail "index count"
  local sum=0 expect_off=$((33 + h)) n=1 entry name file off len
  for entry in "$@"; do
    name=${entry%%=*}
    file=${entry#*=}
    n=$((n + 1))
    [ "$(sed -n "${n}p" "$work/index")" = "$name = $expect_off" ] || fail "index line of $name"
    off=$expect_off
    len=$(u32 "$db" "$off")
    [ "$len" = "$(stat -c %s "$file")" ] || fail "length word of $name"
    tail -c +$((off + 5)) "$db" | head -c "$len" | cmp - "$file" || fail "bytes of $name"
    rm -f "$work/out"
    "$tool" extract "$db" "$name" "$work/out" || fail "extract $name"
    cmp "$work/out" "$file" || fail "extracted $name"
    expect_off=$((off + 4 + len))
    sum=$((sum + 4 + len))
  done
  [ "$sum" = "$maindb" ] || fail "MAINDB_SIZE"
}

check TPOBJ_JSON:A="$work/a" TPOBJ_JSON:AB="$work/b" TPOBJ_USELVOICE:MAIN="$work/c" TPOBJ_JSON:D="$work/d"
grep -qx 'LANGUAGE = en-US' "$work/header" || fail "header entry"

# Replacing by a larger payload moves every later object.
"$tool" put "$db" TPOBJ_JSON:A "$work/d" || fail "replace A"
check TPOBJ_JSON:A="$work/d" TPOBJ_JSON:AB="$work/b" TPOBJ_USELVOICE:MAIN="$work/c" TPOBJ_JSON:D="$work/d"

# Removing a name that is a prefix of another removes that one object only.
"$tool" remove "$db" TPOBJ_JSON:A || fail "remove A"
check TPOBJ_JSON:AB="$work/b" TPOBJ_USELVOICE:MAIN="$work/c" TPOBJ_JSON:D="$work/d"

[ "$("$tool" search "$db" TPOBJ_USELVOICE)" = "TPOBJ_USELVOICE:MAIN" ] || fail "search"

# Aligning: the same header values and objects in the same order, each TPOBJ_JSON payload on a
# multiple of 64 bytes, zeros in the gaps, and a container the tool still reads and rewrites.
"$tool" put "$db" TPOBJ_JSON:E "$work/a" || fail "put E"
"$tool" align "$db" TPOBJ_JSON: 64 "$work/aligned.tpdb" || fail "align"
aligned_check() {  # $1 the aligned container; $2... name=payload-file in file order
  local a=$1 h maindb idx isize n=1 entry name file off len prev_end
  shift
  [ "$(head -c 25 "$a")" = "QUENDARI TPDATABASE v 1.0" ] || fail "aligned magic"
  h=$(u32 "$a" 29)
  tail -c +34 "$a" | head -c "$h" > "$work/aheader"
  for key in LANGUAGE REGION MAJOR_VERSION MINOR_VERSION REVISION_NUMBER; do
    [ "$(grep "^$key = " "$work/aheader")" = "$(grep "^$key = " "$work/header")" ] || fail "aligned header $key"
  done
  maindb=$(sed -n 's/^MAINDB_SIZE = //p' "$work/aheader")
  idx=$((33 + h + maindb))
  isize=$(u32 "$a" "$idx")
  [ $((idx + 4 + isize)) = "$(stat -c %s "$a")" ] || fail "aligned index is not the end of the file"
  tail -c +$((idx + 5)) "$a" > "$work/aindex"
  [ "$(head -n 1 "$work/aindex")" = "$#" ] || fail "aligned index count"
  prev_end=$((33 + h))
  for entry in "$@"; do
    name=${entry%%=*}
    file=${entry#*=}
    n=$((n + 1))
    off=$(sed -n "${n}p" "$work/aindex" | sed -n "s/^$name = //p")
    [ -n "$off" ] || fail "aligned index line of $name"
    case $name in
      TPOBJ_JSON:*) [ $(((off + 4) % 64)) = 0 ] || fail "$name at $off is not aligned" ;;
      *) [ "$off" = "$prev_end" ] || fail "$name moved from its place" ;;
    esac
    [ $((off - prev_end)) -lt 64 ] || fail "gap before $name"
    [ "$(tail -c +$((prev_end + 1)) "$a" | head -c $((off - prev_end)) | tr -d '\0' | wc -c)" = 0 ] ||
      fail "gap before $name holds more than zeros"
    len=$(u32 "$a" "$off")
    [ "$len" = "$(stat -c %s "$file")" ] || fail "aligned length word of $name"
    rm -f "$work/out"
    "$tool" extract "$a" "$name" "$work/out" || fail "extract aligned $name"
    cmp "$work/out" "$file" || fail "aligned $name"
    prev_end=$((off + 4 + len))
  done
  [ "$prev_end" = "$idx" ] || fail "aligned MAINDB_SIZE"
}
aligned_check "$work/aligned.tpdb" TPOBJ_JSON:AB="$work/b" TPOBJ_USELVOICE:MAIN="$work/c" \
  TPOBJ_JSON:D="$work/d" TPOBJ_JSON:E="$work/a"
# In place, then a put on the aligned container: the objects before keep their offsets.
cp "$db" "$work/contiguous"
"$tool" align "$db" TPOBJ_JSON: 64 || fail "align in place"
cmp "$db" "$work/aligned.tpdb" || fail "aligned in place differs"
[ ! -e "$db.align" ] || fail "align left its part file"
"$tool" put "$db" TPOBJ_JSON:F "$work/b" || fail "put F after align"
for entry in TPOBJ_JSON:AB="$work/b" TPOBJ_USELVOICE:MAIN="$work/c" TPOBJ_JSON:D="$work/d" \
  TPOBJ_JSON:E="$work/a" TPOBJ_JSON:F="$work/b"; do
  rm -f "$work/out"
  "$tool" extract "$db" "${entry%%=*}" "$work/out" && cmp -s "$work/out" "${entry#*=}" ||
    fail "${entry%%=*} after a put on the aligned container"
done
[ "$(grep -c "" <("$tool" index "$db"))" = 6 ] || fail "index after a put on the aligned container"
"$tool" remove "$db" TPOBJ_JSON:F || fail "remove F"
"$tool" remove "$db" TPOBJ_JSON:E || fail "remove E"
"$tool" extract "$db" TPOBJ_JSON:D "$work/out" && cmp -s "$work/out" "$work/d" || fail "D after removals"
# The checks below follow the plain layout of put and remove.
mv "$work/contiguous" "$db"
"$tool" remove "$db" TPOBJ_JSON:E || fail "remove E from the plain container"
for bad in "TPOBJ_JSON: 0" "TPOBJ_JSON: 4097" "TPOBJ_JSON: x" " 64"; do
  if "$tool" align "$db" $bad "$work/bad.tpdb" 2>/dev/null; then fail "align $bad"; fi
  [ ! -e "$work/bad.tpdb" ] || fail "output left by align $bad"
done
if "$tool" align "$work/a" TPOBJ_JSON: 64 "$work/bad.tpdb" 2>/dev/null; then fail "align of a non-container"; fi
[ ! -e "$work/bad.tpdb" ] || fail "output left by align of a non-container"

# An absent object is an error and leaves no output behind.
rm -f "$work/out"
if "$tool" extract "$db" TPOBJ_JSON:A "$work/out" 2>/dev/null; then fail "extract of an absent name"; fi
[ ! -e "$work/out" ] || fail "output left by a failed extraction"
cp "$db" "$work/before"
: > "$work/empty"
if "$tool" put "$db" TPOBJ_JSON:AB "$work/empty" 2>/dev/null; then fail "put of an empty payload"; fi
if "$tool" remove "$db" TPOBJ_JSON:NONE 2>/dev/null; then fail "removal of an absent name"; fi
cmp "$db" "$work/before" || fail "failed removal changed the container"

for name in TPOBJ_JSON:AB TPOBJ_USELVOICE:MAIN TPOBJ_JSON:D; do "$tool" remove "$db" $name || fail "remove $name"; done
check
[ "$(cat "$work/index")" = "0" ] || fail "empty index"
echo "tpdb tool checks passed"
