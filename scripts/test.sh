#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine: installs what is
# missing, starts lttng-sessiond, and runs the quality gates one after the
# other, each one whatever became of the ones before:
#   native     debug build with warnings as errors, every test
#   asan       the suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan       the suite built with ThreadSanitizer
#   memcheck   valgrind over the test programs of the native build (scripts/memcheck.sh)
#   fuzz       every fuzz target for a bounded time (scripts/fuzz.sh)
#   aarch64    the suite built for the board, run under qemu-aarch64 (scripts/test-aarch64.sh)
# Each stage prints its duration; the script fails when any stage failed.
#
# MORVIN_JOBS sets the parallel jobs (default: one per core). Tests mostly
# wait (pipes, time-outs, child processes), so ctest runs twice as many.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

jobs=$(morvin_jobs)
test_jobs=$((jobs * 2))
status=0
summary=()

# stage NAME COMMAND...: runs the command, times it, notes the outcome.
stage() {
  local name=$1 start end result
  shift
  echo "== stage $name"
  start=$SECONDS
  if "$@"; then result=ok; else result=FAILED; status=1; fi
  end=$SECONDS
  echo "== stage $name: $result after $((end - start)) s"
  summary+=("$(printf '%-9s %-6s %5d s' "$name" "$result" $((end - start)))")
}

setup() {
  morvin_install_packages && morvin_install_target_packages && morvin_start_lttng
}

# suite PRESET: builds the preset (warnings as errors) and runs its tests.
suite() {
  cmake --preset "$1" >/dev/null &&
    cmake --build --preset "$1" -j "$jobs" &&
    ctest --preset "$1" -j "$test_jobs"
}

total_start=$SECONDS
stage setup setup
stage native suite default
stage asan suite asan
stage tsan suite tsan
stage memcheck bash scripts/memcheck.sh build/default
stage fuzz bash scripts/fuzz.sh
stage aarch64 bash scripts/test-aarch64.sh

echo "== stages ($jobs jobs):"
printf '   %s\n' "${summary[@]}"
echo "   total              $((SECONDS - total_start)) s"
exit "$status"
