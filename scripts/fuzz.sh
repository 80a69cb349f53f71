#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan and UBSan) and runs every
# fuzz target for a bounded time each, starting from its seed corpus in
# fuzz/corpus/<target>/. Fails on the first finding (crash, leak, undefined
# behaviour, time-out); the input that found it is left in build/fuzz/findings/.
#
#   bash scripts/fuzz.sh [seconds per target]    (default: $FUZZ_SECONDS or 60)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

seconds=${1:-${FUZZ_SECONDS:-60}}
jobs=$(morvin_jobs)
echo "== build (fuzz)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p build/fuzz/findings
found=0
for target in build/fuzz/fuzz/*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds=fuzz/corpus/$name
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  echo "== fuzz $name for ${seconds} s"
  # New inputs go to the work corpus; the committed seeds are only read.
  if ! "$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$name-" \
      "$work" "$seeds" >"build/fuzz/$name.log" 2>&1; then
    echo "!! $name found a fault:"
    tail -n 40 "build/fuzz/$name.log"
    found=1
  else
    grep -E "^(stat::number_of_executed_units|Done)" "build/fuzz/$name.log" || true
  fi
done
exit "$found"
