#!/usr/bin/env bash
# The test suite for the board's architecture: builds for aarch64 with
# Debian's cross compiler and runs every test under qemu-aarch64, real LTTng
# tracing included (an emulated program records into this machine's
# lttng-sessiond). Run by scripts/test.sh after the native suite.
#
# A program that an emulated program starts (a test re-running itself in its
# sandbox, a simulated server, a subscriber process) is an aarch64 program
# too: the kernel hands it to qemu through binfmt_misc, whose handler
# scripts/setup.sh registers (as root, or through sudo) when none is.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

sysroot=$PWD/build/aarch64-sysroot

# With the handler registered (morvin_prepare_machine --aarch64), the kernel
# runs an aarch64 program by itself: the C library's loader, say.
check_aarch64_binfmt() {
  if ! QEMU_LD_PREFIX=$sysroot "$sysroot/lib/ld-linux-aarch64.so.1" --version >/dev/null 2>&1; then
    echo "error: this machine cannot run aarch64 programs started by other programs" \
         "(binfmt_misc handler for qemu-aarch64; bash scripts/setup.sh as root sets it up)" >&2
    exit 1
  fi
}

# An emulated program runs qemu-aarch64's threads beside its own, and a
# process of more than one thread cannot enter a new user namespace. So for
# an ordinary user, who needs one to mount, the tests run inside a native
# sandbox (build/default's morvin-sandbox, built here when missing): its
# user namespace already lets them mount, and theirs need none. Each test
# still makes a sandbox of its own (the flag that says it is inside one is
# taken out).
in_native_sandbox() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
    return
  fi
  "$PWD/build/default/sim/morvin-sandbox" env -u MORVIN_SANDBOX "$@"
}

# Every test program of the run writes GoogleTest's report of it here
# (tests/support/test_report.h), which says what passed and what was skipped
# and why.
reports=$PWD/build/aarch64/test-reports

# ctest_run ARGS...: ctest of the preset, each program's report in $reports.
ctest_run() {
  rm -rf "$reports"
  mkdir -p "$reports"
  MORVIN_TEST_REPORTS=$reports in_native_sandbox ctest --preset aarch64 "$@"
}

# Prints each skipped test with the reason it gave.
print_skips() {
  find "$reports" -name '*.json' -print0 | xargs -0 -r jq -r '
      .testsuites[].testsuite[] | select(.result == "SKIPPED")
      | "  \(.classname).\(.name): \(.skip_reason // "(no reason given)")"' | sort -u | {
    if IFS= read -r first; then
      echo "== skipped under emulation:"
      echo "$first"
      cat
    fi
  }
}

# The tests that failed in the last run, a name a line (ctest's own list).
failed_tests() {
  ctest --preset aarch64 --rerun-failed --show-only=json-v1 | jq -r '.tests[].name' | sort -u
}

# The tests that their program reported passed or skipped, in a report of a
# run without a failure. A program that died before its end wrote no report.
reported_passing() {
  find "$reports" -name '*.json' -print0 | xargs -0 -r jq -r '
      select(.failures == 0 and .errors == 0)
      | .testsuites[].testsuite[] | select(.result == "COMPLETED" or .result == "SKIPPED")
      | "\(.classname).\(.name)"' | sort -u
}

# A test that failed although its program reported that every test it ran
# passed: the emulated process died on its way out, after its tests. Rarely
# (some one in ten thousand runs here) qemu-aarch64 itself does so, with
# "free(): corrupted unsorted chunks" and no report of a signal of the
# program; the same tests run natively, under the sanitizers and under
# valgrind without it. When every failure of the run is such a crash after
# passing, those tests run once more and their second run decides; a test
# that failed in itself leaves the run failed.
rerun_crashes_after_passing() {
  local failed test
  failed=$(failed_tests)
  [ -n "$failed" ] || return 1
  [ -z "$(comm -23 <(echo "$failed") <(reported_passing))" ] || return 1
  echo "== passed, then crashed at exit under the emulator; run once more:"
  while IFS= read -r test; do echo "   $test"; done <<<"$failed"
  ctest_run --rerun-failed
}

morvin_prepare_machine --aarch64
morvin_start_lttng
bash scripts/make-aarch64-sysroot.sh "$sysroot"
check_aarch64_binfmt

jobs=$(morvin_jobs)
echo "== build (aarch64, warnings as errors)"
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j "$jobs"
if [ "$(id -u)" -ne 0 ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs" --target morvin-sandbox >/dev/null
fi
echo "== tests (aarch64, under qemu-aarch64)"
status=0
ctest_run -j "$jobs" || status=$?
print_skips
if [ "$status" -ne 0 ] && rerun_crashes_after_passing; then
  status=0
fi
exit "$status"
