#!/usr/bin/env bash
# Valgrind memcheck over the test programs of the default build: one process
# for each GoogleTest suite (or each case, for the programs in per_case
# below), in a sandbox of its own, with every program that it starts traced
# too. Fails on any memcheck error
# of any process and on any definite or indirect leak; the logs are left in
# build/memcheck/<program>/.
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

# Cases that cannot run under valgrind: program, gtest filter, reason. Each
# is printed as it is skipped.
excluded=(
  # The real tracing sessions through lttng-sessiond: the traced child is
  # started anew through /proc/self/exe (valgrind's own program under
  # valgrind), and the daemon's listing and the session's registration time
  # out against a program that valgrind slows twenty-fold.
  "test_tracing|ProviderListing.*:ProviderMetadata.*:Events/TraceStatement.*:Levels/LogLevelRange.*:TraceStatementThreads.*:EarlierSymbolNames.see_the_enabled_state_that_a_session_sets:LibraryReload.*|needs a real tracing session through lttng-sessiond"
  "test_tracing|TraceStatementWithoutSession.*|re-runs itself through /proc/self/exe, which names valgrind under valgrind"
  "test_cli_tool|Notification.WaitPrintsTheNotificationAcknowledgesAndStays|checks the subscriber's process name, which is valgrind's under valgrind"
  "test_sim|SimTrace.*|needs a real tracing session through lttng-sessiond"
  # A session of morvin trace gives every program of the machine that loads
  # the library buffers and a state dump of LTTng-UST's own, whose
  # allocations a program that ends during the dump leaves behind: memcheck
  # would report them in the other programs of the run. (Every case of it
  # passes under valgrind but the order's, whose process names are
  # valgrind's there.)
  "test_cli_trace|Trace.*:TraceOrder.*:Trace/TraceExitTest.*|makes real tracing sessions through lttng-sessiond, which reach every program of the run"
  "test_cli_trace|TraceDaemon.NoDaemon*|its deadline of a second, which valgrind's start of the tool nearly takes alone"
)

# Programs whose cases leave state in /run or /var/log that the next case
# of the same suite must not see.
per_case=(test_cli_tool test_board_substitutes test_sim test_messaging_servers test_fault_drills)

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
      "$program" --gtest_filter="$test" >"$log.out" 2>&1; then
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
list=$out/cases
mkdir -p "$out"
: >"$list"
for program in "$build"/tests/test_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  name=$(basename "$program")
  mkdir -p "$out/$name"
  negative=""
  for entry in "${excluded[@]}"; do
    IFS='|' read -r who filters reason <<<"$entry"
    [ "$who" = "$name" ] || continue
    negative=${negative:+$negative:}$filters
    for skipped in ${filters//:/ }; do
      echo "== memcheck skips $name $skipped: $reason"
    done
  done
  filter="*${negative:+-$negative}"
  # One process (and sandbox) for each test suite, or for each case of the
  # programs whose cases each need the fresh /run and /var/log that ctest
  # gives them.
  unit=suite
  case " ${per_case[*]} " in *" $name "*) unit=case ;; esac
  "$program" --gtest_list_tests --gtest_filter="$filter" |
    awk -v program="$PWD/$program" -v unit="$unit" -v negative="${negative:+-$negative}" '
      /^[^ ]/ { suite = $1; if (unit == "suite") print program " " suite "*" negative; next }
      /^  [^ ]/ { if (unit == "case") print program " " suite $1 }' >>"$list"
done
echo "== memcheck: $(wc -l <"$list") runs (test suites or cases) of $(ls -d "$out"/*/ | wc -l) programs, $jobs at a time"
status=0
xargs -P "$jobs" -L 1 bash -c 'memcheck_one "$@"' _ <"$list" || status=1
if [ "$status" -eq 0 ]; then
  echo "== memcheck: no error, no leak"
fi
exit "$status"
