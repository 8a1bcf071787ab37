#!/usr/bin/env bash
# Fuzzes the readers for real: builds every fuzz target with clang, libFuzzer and the address and
# undefined-behaviour sanitizers in their own build folder, then runs the targets (all, or the
# ones named) under libFuzzer for the same number of seconds each, several at once.
#
#   tests/fuzz/run.sh [-t SECONDS] [-j JOBS] [-m BYTES] [-b DIR] [TARGET...]
#
#   -t SECONDS  how long each target runs (default 60)
#   -j JOBS     targets run at the same time (default: half the cores)
#   -m BYTES    the largest input libFuzzer makes (-max_len; default: its own choice), at once
#               rather than after a slow climb (-len_control=0), so that paths slow only on long
#               inputs show as time-outs
#   -b DIR      build folder (default build-fuzz/)
#   TARGET      a target's name, e.g. textdata_lts or fuzz_textdata_lts (default: every target)
#
# Each target starts from its seed corpus in tests/data/fuzz/<name>/, which is only read; what
# libFuzzer adds goes to DIR/corpus/<name>/ and is kept for the next run, crash inputs go to
# DIR/crashes/<name>/ and each target's output to DIR/logs/<name>.log. Every crash, leak, time-out
# or memory blow-up is printed with its input (path and base64) and the end of its report; the
# exit status is 1 when there was one. CTest never runs this: it replays the seed corpora.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

seconds=60
jobs=$(( $(nproc) / 2 ))
[ "$jobs" -ge 1 ] || jobs=1
build=build-fuzz
maxlen=
usage() { sed -n '2,20s/^# \{0,1\}//p' "$0"; }
while getopts "t:j:m:b:h" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    m) maxlen=$OPTARG ;;
    b) build=$OPTARG ;;
    h) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case $seconds in ''|*[!0-9]*) echo "run.sh: -t wants a number of seconds" >&2; exit 2 ;; esac
case $jobs in ''|*[!0-9]*|0) echo "run.sh: -j wants a positive number" >&2; exit 2 ;; esac
case $maxlen in *[!0-9]*) echo "run.sh: -m wants a number of bytes" >&2; exit 2 ;; esac

# Every target the tree has, or the ones asked for.
all=()
for src in tests/fuzz/*_fuzz.cpp; do
  base=$(basename "$src" _fuzz.cpp)
  all+=("$base")
done
names=()
if [ $# -eq 0 ]; then
  names=("${all[@]}")
else
  for want in "$@"; do
    want=${want#fuzz_}
    found=
    for n in "${all[@]}"; do [ "$n" = "$want" ] && found=1; done
    if [ -z "$found" ]; then
      echo "run.sh: no fuzz target $want (tests/fuzz/${want}_fuzz.cpp)" >&2
      exit 2
    fi
    names+=("$want")
  done
fi

# The sanitizers abort at the first fault, so that libFuzzer keeps the input that caused it.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQN_FUZZ=ON \
  -DQN_SANITIZE=address,undefined -DQN_BENCH=OFF >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log" >&2
  exit 1
}
rm -f "$build.configure.log"
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/corpus" "$build/crashes" "$build/logs"
stamp="$build/logs/.started"
touch "$stamp"

run_one() {
  local n=$1
  local exe
  exe=$(find "$build/tests/fuzz" -maxdepth 1 -type f -name "fuzz_$n" | head -n 1)
  if [ -z "$exe" ]; then
    echo "$n: not built" >"$build/logs/$n.log"
    return
  fi
  mkdir -p "$build/corpus/$n" "$build/crashes/$n"
  local corpora=("$build/corpus/$n")
  [ -d "tests/data/fuzz/$n" ] && corpora+=("tests/data/fuzz/$n")
  # The grown corpus comes first: libFuzzer writes new inputs into the first folder only.
  # Readers print their error lines; -close_fd_mask keeps them out of the log, not the reports.
  local limits=()
  [ -n "$maxlen" ] && limits=(-max_len="$maxlen" -len_control=0)
  "$exe" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -close_fd_mask=3 "${limits[@]}" \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$n/" "${corpora[@]}" \
    >"$build/logs/$n.log" 2>&1 || true
}

at_once=$(( jobs < ${#names[@]} ? jobs : ${#names[@]} ))
echo "fuzzing ${#names[@]} target(s) for ${seconds}s each, $at_once at a time"
running=0
for n in "${names[@]}"; do
  # The shell's own "Aborted" notice of a crashed target is noise: the log has the report.
  run_one "$n" 2>/dev/null &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
for n in "${names[@]}"; do
  log="$build/logs/$n.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -n 1)
  found=()
  while IFS= read -r f; do found+=("$f"); done < <(
    find "$build/crashes/$n" -maxdepth 1 -type f -newer "$stamp" \
      \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) \
    2>/dev/null | sort)
  if [ ${#found[@]} -eq 0 ] && grep -q "^==[0-9]*==ERROR\|^SUMMARY: " "$log" 2>/dev/null; then
    found=("(no input kept)")
  fi
  if [ ${#found[@]} -eq 0 ]; then
    printf '%-36s clean, %s runs\n' "fuzz_$n" "${runs:-?}"
    continue
  fi
  failed=1
  for f in "${found[@]}"; do
    echo "=== fuzz_$n: $(basename "$f")"
    if [ -f "$f" ]; then
      echo "input: $root/$f"
      echo "base64: $(base64 -w0 "$f")"
    fi
    # The fault, and the first frames of our own code under it.
    grep -E "ERROR:|SUMMARY:|runtime error:|deadly signal|Test unit written" "$log" || tail -n 20 "$log"
    grep -E "^ +#[0-9]+ " "$log" | grep -v -E "fuzzer::|__sanitizer|libc\.so|libc_start|in _start|in main " |
      head -n 8 || true
    echo "log: $root/$log"
  done
done
exit "$failed"
