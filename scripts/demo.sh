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
# `timeout` ends a boot that would hang. When a session daemon answers,
# morvin trace records the boot's every process into $MORVIN_DEMO_TRACE;
# the boot's own output goes on to the terminal (descriptor 3), and the
# table of its events waits for stage 8.
tool=$build/tools/morvin
boot=("$sim" -q -- /bin/bash "$PWD/scripts/demo_boot.sh")
if "$tool" trace -- true >/dev/null 2>&1; then
  timeout 90 "$tool" trace --output "$MORVIN_DEMO_TRACE" -- \
    /bin/sh -c 'exec "$@" >&3' sh "${boot[@]}" 3>&1 >/dev/null
else
  timeout 90 "${boot[@]}"
fi

echo
echo "== 7. the next boot (morvin-sim starts it, with the board's start-up environment)"
timeout 30 "$sim" -- /bin/sh -c 'echo "\$ morvin mode"; morvin mode' 2>&1 | grep -v '^morvin-sim: board servers' | sed 's/^/   /'

echo
if [ -d "$MORVIN_DEMO_TRACE" ]; then
  echo "== 8. the trace events of the first boot (morvin trace --read, provider com_korvel_tav_libmorvin)"
  "$tool" trace --read "$MORVIN_DEMO_TRACE" | sed 's/^/   /'
else
  echo "== 8. the trace events of the run: LTTng is not running here (lttng-sessiond), none recorded"
fi
