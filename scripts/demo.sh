#!/usr/bin/env bash
# The main job: a restart road on the simulated board, stage by stage.
# Installs what is missing, builds, and then, inside morvin-sim (a board of
# its own, in a fresh state directory): a subscriber waits (morvin wait), a
# restart with test is ordered by pid, and the board goes down with it. The
# demo shows the subscriber's callback, the boot ending by the order, what
# the boot left (the event server's record, the board state), the next
# boot's mode, the restart history and, when LTTng is there, the trace
# events of the boot that went down.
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
  morvin_prepare_machine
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

indent() { sed 's/^/   /'; }

# The first boot: a subscriber, and the order that takes the board down.
# Each wait is bounded; `timeout` ends a boot that would hang. The
# simulator's own lines (the boot's start and how it ended) come in stage 4.
# When a session daemon answers, morvin trace records the boot's every
# process into $MORVIN_DEMO_TRACE from outside the board (a recorder inside
# would go down with it); the boot's own output goes on to the terminal
# (descriptor 3), and the table of its events waits for stage 8.
tool=$build/tools/morvin
boot=("$sim" -- /bin/bash "$PWD/scripts/demo_boot.sh")
status=0
if "$tool" trace -- true >/dev/null 2>&1; then
  timeout 90 "$tool" trace --output "$MORVIN_DEMO_TRACE" -- \
    /bin/sh -c 'exec "$@" >&3' sh "${boot[@]}" 3>&1 >/dev/null 2>"$state/boot-1.log" || status=$?
else
  timeout 90 "${boot[@]}" 2>"$state/boot-1.log" || status=$?
fi
# Until the next boot starts, the simulator keeps the boot's /run here.
left=$state/run

echo
echo "== 3. the subscriber's callback: it ran before the board went down"
if [ -s "$left/demo-wait.out" ]; then
  indent < "$left/demo-wait.out"
else
  echo "   (the callback did not run)"
fi

echo
echo "== 4. the board goes down: the order does not return, every process of the boot ends at once"
grep -v '^morvin-sim: board servers' "$state/boot-1.log" | indent
if [ $status -eq 100 ]; then
  echo "   morvin-sim exited with $status: the boot went down by an order"
else
  echo "   morvin-sim exited with $status: the board did not go down" >&2
  exit 1
fi

echo
echo "== 5. what the boot left: the event server's record and the board state"
record=$(cat "$left/demo-event-record" 2>/dev/null || true)
if [ -n "$record" ] && [ -s "$left${record#/run}" ]; then
  indent < "$left${record#/run}"
else
  echo "   (no event server on this board: the library went on without it)"
fi
read -r slot type < "$left/board/restart"
case $type in
  256) name=ordered ;; 512) name="ordered with test" ;; 768) name=immediate ;;
  1024) name="installation test" ;; 0) name=crash ;; *) name=unknown ;;
esac
echo "   restart   slot $slot, type $type ($name)"
if [ -f "$left/board/boot_mode" ]; then
  echo "   boot mode $(cat "$left/board/boot_mode") set for the next boot"
else
  echo "   boot mode not set"
fi

echo
echo "== 6. the next boot (morvin-sim starts it, with the board's start-up environment)"
timeout 30 "$sim" -- /bin/sh -c 'echo "\$ morvin mode"; morvin mode' 2>&1 | grep -v '^morvin-sim: board servers' | indent

echo
echo "== 7. the restart history (the event log outlives the boot)"
echo "   \$ morvin history"
timeout 30 "$sim" -q -- morvin history | indent

echo
if [ -d "$MORVIN_DEMO_TRACE" ]; then
  echo "== 8. the trace events of the boot that went down (morvin trace --read, provider com_korvel_tav_libmorvin)"
  "$tool" trace --read "$MORVIN_DEMO_TRACE" | indent
else
  echo "== 8. the trace events of the run: LTTng is not running here (lttng-sessiond), none recorded"
fi
