#!/usr/bin/env bash
# The main job: a restart road on the simulated board, stage by stage.
# Installs what is missing, builds, and then, inside morvin-sim (a board of
# its own, in a fresh state directory): a subscriber waits (morvin wait), a
# restart with test is ordered by pid, and the demo shows the subscriber's
# callback, the event server's record, the board state, the restart
# history, the next boot's mode and, when LTTng is there, the trace events.
#
#   bash scripts/demo.sh              the whole demo
#   bash scripts/demo.sh --no-setup   use the build in $MORVIN_BUILD_DIR
#                                     (default build/default) as it stands
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

setup=1
if [ "${1:-}" = "--no-setup" ]; then setup=0; fi

build=${MORVIN_BUILD_DIR:-build/default}
if [ $setup -eq 1 ]; then
  morvin_install_packages
  morvin_start_lttng
  echo "== building (cmake --preset default)"
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(morvin_jobs)" >/dev/null
fi
build=$(cd "$build" && pwd)
sim=$build/sim/morvin-sim
[ -x "$sim" ] || { echo "demo: $sim is not built" >&2; exit 1; }

# A board of its own for the demo, forgotten afterwards.
state=$(mktemp -d /tmp/morvin-demo.XXXXXX)
trap 'rm -rf "$state"' EXIT
export MORVIN_SIM_STATE=$state
export MORVIN_DEMO_TRACE=$state/trace

# The first boot: everything up to the board restart. Each wait is bounded;
# `timeout` ends a boot that would hang.
timeout 90 "$sim" -q -- /bin/bash "$PWD/scripts/demo_boot.sh"

echo
echo "== 7. the next boot (morvin-sim starts it, with the board's start-up environment)"
timeout 30 "$sim" -- /bin/sh -c 'echo "\$ morvin mode"; morvin mode' 2>&1 | grep -v '^morvin-sim: board servers' | sed 's/^/   /'

echo
if [ -d "$MORVIN_DEMO_TRACE" ]; then
  echo "== 8. the trace events of the run (babeltrace2, provider com_korvel_tav_libmorvin)"
  # One trace per process (the session's buffers are per process), read one
  # by one and merged by time: a process that ended while it registered can
  # leave a trace that does not read back, and only that one is left out.
  for trace in "$MORVIN_DEMO_TRACE"/ust/pid/*/; do
    [ -d "$trace" ] || continue
    babeltrace2 "$trace" 2>/dev/null || true
  done | sort | sed -E -n \
    's/^\[([0-9:.]{12})[0-9]*\].* com_korvel_tav_libmorvin:([A-Z0-9]+): .*vpid = ([0-9]+), procname = "([^"]*)".*msg = "(.*)" \}$/   \1  \4[\3]  \2  \5/p' |
    sed -E 's/(\\n)+$//'
else
  echo "== 8. the trace events of the run: LTTng is not running here (lttng-sessiond), none recorded"
fi
