#!/usr/bin/env bash
# The demo's first boot, run by scripts/demo.sh inside morvin-sim: a
# subscriber waits, and a restart with test is ordered by pid. The board goes
# down with the order, this script with it; scripts/demo.sh then shows what
# the boot left in its /run (kept in the simulator's state directory until
# the next boot) and starts the next boot.
set -uo pipefail

say() { printf '%s\n' "$*"; }
indent() { sed 's/^/   /'; }

say "== 1. a subscriber waits for the restart"
say "   \$ morvin wait &"
morvin wait > /run/demo-wait.out 2> /run/demo-wait.err &
waiter=$!
# Until it says that its subscription stands (a restart ordered before that
# could pass it by), at most 25 s: with tracing, a program may wait up to
# 20 s at start for its registration.
for _ in $(seq 500); do
  grep -q ready /run/demo-wait.err 2>/dev/null && break
  kill -0 "$waiter" 2>/dev/null || break
  sleep 0.05
done
indent < /run/demo-wait.err
morvin subscribers | indent

# Where the event server keeps its record, for scripts/demo.sh to find in
# this boot's /run after the board went down.
echo "${MORVIN_SIM_EVENT_RECORD:-}" > /run/demo-event-record

echo
pid_text=${SYS_LF_PID:-4711}
say "== 2. a restart with test, ordered by pid: the board goes down with it"
say "   \$ morvin restart --pid $pid_text --test --program demo --extra 'operator asked'"
morvin restart --pid "$pid_text" --test --program demo --extra 'operator asked' > /run/demo-restart.out
result=$?
# Only a board that did not go down gets here.
indent < /run/demo-restart.out
say "   result $result: the order returned, and the board did not go down"
exit 1
