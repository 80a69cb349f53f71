#!/usr/bin/env bash
# Valgrind memcheck over the test programs of the default build: one process
# for each GoogleTest suite (or each case, for the programs whose tests carry
# the ctest label sandbox_per_case), in a sandbox of its own, with every
# program that it starts traced too. Fails on any memcheck error of any
# process and on any definite or indirect leak; the logs are left in
# build/memcheck/<program>/. The cases that cannot run under valgrind skip
# themselves (MORVIN_SKIP_UNDER_VALGRIND, tests/support/run_under.h); each
# skip is printed with its reason.
#
#   bash scripts/memcheck.sh [build dir]     (default: build/default, built)
#
# The test programs re-run themselves in a sandbox through /proc/self/exe,
# which under valgrind names valgrind itself: so valgrind is started inside
# morvin-sandbox, where a test program goes on at once.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

build=${1:-build/default}
out=$build/memcheck
jobs=$(morvin_jobs)

# memcheck_one PROGRAM FILTER: one run; its logs, and GoogleTest's report of
# it (report.json), named after the filter.
# shellcheck disable=SC2317 # run by xargs, through bash -c
memcheck_one() {
  local program=$1 test=$2 dir log
  dir=$MEMCHECK_OUT/$(basename "$program")
  log=$dir/${test//[\/*]/_}
  if ! timeout 600 "$MEMCHECK_SANDBOX" valgrind -q --tool=memcheck --vgdb=no \
      --trace-children=yes --trace-children-skip='*/lttng,*/lttng-sessiond,*/babeltrace2' \
      --leak-check=full --show-leak-kinds=definite,indirect \
      --errors-for-leak-kinds=definite,indirect --error-exitcode=99 \
      --num-callers=30 --suppressions="$MEMCHECK_SUPPRESSIONS" \
      --log-file="$log.%p.valgrind" \
      "$program" --gtest_filter="$test" --gtest_output="json:$log.report.json" \
      >"$log.out" 2>&1; then
    echo "!! $(basename "$program") $test: failed (exit status), see $log.*"
    return 1
  fi
  # Errors of a process whose status nobody checked (a server, a
  # subscriber): valgrind's error lines start with ==pid==.
  if grep -qs '^==[0-9]*== ' "$log".*.valgrind; then
    echo "!! $(basename "$program") $test: memcheck errors, see $log.*.valgrind"
    return 1
  fi
}
export -f memcheck_one
export MEMCHECK_OUT=$PWD/$out MEMCHECK_SANDBOX=$PWD/$build/sim/morvin-sandbox \
       MEMCHECK_SUPPRESSIONS=$PWD/tests/sanitizers/valgrind.supp

rm -rf "$out"
runs=$out/runs
mkdir -p "$out"
# The runs, "PROGRAM FILTER" a line, from ctest's own list of the build's
# GoogleTest cases: a case alone for the programs labelled
# sandbox_per_case, whose cases each need the fresh /run and /var/log that
# ctest gives them; else a suite at a time.
ctest --test-dir "$build" --show-only=json-v1 | jq -r '
  .tests[]
  | select((.command[1] // "") | startswith("--gtest_filter="))
  | (.command[1] | ltrimstr("--gtest_filter=")) as $case
  | if any(.properties[]?; .name == "LABELS" and (.value | index("sandbox_per_case")))
    then "\(.command[0]) \($case)"
    else "\(.command[0]) \($case | sub("\\..*"; "")).*"
    end' | sort -u >"$runs"
cut -d' ' -f1 "$runs" | sort -u | while read -r program; do
  mkdir -p "$out/$(basename "$program")"
done
programs=$(cut -d' ' -f1 "$runs" | sort -u | wc -l)
echo "== memcheck: $(wc -l <"$runs") runs (test suites or cases) of $programs programs, $jobs at a time"
status=0
xargs -P "$jobs" -L 1 bash -c 'memcheck_one "$@"' _ <"$runs" || status=1

# The cases that skipped themselves, with their reasons, from GoogleTest's
# reports.
# shellcheck disable=SC2016 # a jq program
find "$out" -name '*.report.json' -print0 | sort -z |
  xargs -0 -r jq -r --arg out "$out/" '
    (input_filename | ltrimstr($out) | split("/")[0]) as $program
    | .testsuites[].testsuite[] | select(.result == "SKIPPED")
    | "== memcheck skipped \($program) \(.classname).\(.name): \(.skip_reason // "(no reason given)")"'
if [ "$status" -eq 0 ]; then
  echo "== memcheck: no error, no leak"
fi
exit "$status"
