#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan and UBSan) and runs every
# fuzz target for a bounded time each, starting from its seed corpus in
# fuzz/corpus/<target>/. Fails on any finding (crash, leak, undefined
# behaviour, time-out); the input that found it is left in build/fuzz/findings/.
# The targets run side by side, one per job (MORVIN_JOBS).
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

# fuzz_one TARGET: runs one target for the bounded time; fails on a finding.
fuzz_one() {
  local target=$1 name seeds work
  name=$(basename "$target")
  seeds=fuzz/corpus/$name
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  # New inputs go to the work corpus; the committed seeds are only read.
  if ! "$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$name-" \
      "$work" "$seeds" >"build/fuzz/$name.log" 2>&1; then
    echo "!! $name found a fault:"
    tail -n 40 "build/fuzz/$name.log"
    return 1
  fi
  echo "== fuzz $name: no finding in ${seconds} s," \
       "$(grep -m1 -E '^stat::number_of_executed_units' "build/fuzz/$name.log" | sed 's/.*: *//') runs"
}

# The targets run side by side, $jobs at a time.
found=0
running=0
for target in build/fuzz/fuzz/*; do
  [[ -f $target && -x $target ]] || continue
  echo "== fuzz $(basename "$target") for ${seconds} s"
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || found=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || found=1
  running=$((running - 1))
done
exit "$found"
