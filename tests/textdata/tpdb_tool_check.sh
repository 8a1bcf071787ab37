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
