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
#   user       run as root (as CI does): the native suite and the demo as an
#              ordinary user, in a throwaway account with a copy of the tree,
#              a build and a session daemon of its own, removed afterwards
# Each stage prints its duration; the script fails when any stage failed.
# Only the machine's set-up needs root (scripts/setup.sh): an ordinary user
# runs it all with sudo for that, or without sudo once it is done.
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
  if "$@"; then result=ok; else result=FAILED; status=1; note_failed_tests "$name"; fi
  end=$SECONDS
  echo "== stage $name: $result after $((end - start)) s"
  summary+=("$(printf '%-9s %-6s %5d s' "$name" "$result" $((end - start)))")
}

# note_failed_tests STAGE: the tests that ctest found failing in this run
# (its list in each build folder written since the run began), kept for the
# summary at the end, where a long log's reader looks first.
failed_tests=()
run_marker=$(mktemp)
note_failed_tests() {
  local list
  for list in build/*/Testing/Temporary/LastTestsFailed.log \
    ${ordinary_home:+"$ordinary_home"/libmorvin/build/*/Testing/Temporary/LastTestsFailed.log}; do
    if [ ! -f "$list" ] || [ ! "$list" -nt "$run_marker" ]; then continue; fi
    while IFS= read -r line; do
      failed_tests+=("$(printf '%-9s %s' "$1" "${line#*:}")")
    done <"$list"
    touch -d @0 "$list"
  done
}

# shellcheck disable=SC2317 # run by stage
setup() {
  morvin_prepare_machine --aarch64 && morvin_start_lttng
}

# suite PRESET: builds the preset (warnings as errors) and runs its tests.
# shellcheck disable=SC2317 # run by stage
suite() {
  cmake --preset "$1" >/dev/null &&
    cmake --build --preset "$1" -j "$jobs" &&
    ctest --preset "$1" -j "$test_jobs"
}

# An account that is not root, for the stage user: its name, and its
# processes and the account itself are removed when the script ends.
ordinary_user=""
ordinary_home=""
# shellcheck disable=SC2317 # run by the trap, too
remove_ordinary_user() {
  [ -n "$ordinary_user" ] || return 0
  local pids
  # Its session daemon first, which ends its consumer daemons; then
  # whatever else of the account is left.
  pids=$(cat "$ordinary_home/.lttng/lttng-sessiond.pid" 2>/dev/null || true)
  [ -n "$pids" ] && kill "$pids" 2>/dev/null
  for _ in $(seq 50); do
    pids=$(ps -o pid= -u "$ordinary_user" | tr -d ' ' | tr '\n' ' ')
    [ -z "$pids" ] && break
    sleep 0.1
  done
  # shellcheck disable=SC2086 # one word a process id
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  userdel --remove "$ordinary_user" 2>/dev/null || userdel "$ordinary_user"
  ordinary_user=""
}
trap 'remove_ordinary_user; rm -f "$run_marker"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The native suite and the demo as an ordinary user who is not in the
# tracing group: in a copy of the tree in their home folder, with a build
# and a session daemon of their own (what an ordinary user of the README
# commands does once the machine is set up; nothing there needs root).
# shellcheck disable=SC2317 # run by stage
as_ordinary_user() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "== (only as root: it makes a throwaway account)"
    return 0
  fi
  ordinary_user=morvin-user-$$
  useradd --create-home --user-group --shell /bin/bash "$ordinary_user"
  ordinary_home=$(getent passwd "$ordinary_user" | cut -d: -f6)
  echo "== as $ordinary_user (uid $(id -u "$ordinary_user"), groups: $(id -Gn "$ordinary_user"))"
  tar -C . --exclude=./build --exclude=./.git -cf - . |
    runuser -u "$ordinary_user" -- sh -c 'mkdir ~/libmorvin && tar -C ~/libmorvin -xf -'
  local status=0
  runuser -l "$ordinary_user" -c "cd libmorvin && export MORVIN_JOBS=$jobs &&
    source scripts/setup.sh && morvin_start_lttng &&
    cmake --preset default >/dev/null && cmake --build --preset default -j $jobs >/dev/null &&
    ctest --preset default -j $test_jobs && bash scripts/demo.sh" || status=$?
  [ "$status" -eq 0 ] || note_failed_tests user
  remove_ordinary_user
  return "$status"
}

# Before any stage: an ordinary user without sudo on a machine that is not
# set up yet learns what to ask for, and nothing runs.
morvin_check_machine --aarch64
total_start=$SECONDS
stage setup setup
if [ "$status" -ne 0 ]; then
  echo "== the machine is not set up: no stage runs" >&2
  exit 1
fi
stage native suite default
stage asan suite asan
stage tsan suite tsan
stage memcheck bash scripts/memcheck.sh build/default
stage fuzz bash scripts/fuzz.sh
stage aarch64 bash scripts/test-aarch64.sh
stage user as_ordinary_user

echo "== stages ($jobs jobs):"
printf '   %s\n' "${summary[@]}"
echo "   total              $((SECONDS - total_start)) s"
if [ "${#failed_tests[@]}" -gt 0 ]; then
  echo "== failed tests:"
  printf '   %s\n' "${failed_tests[@]}"
fi
exit "$status"
