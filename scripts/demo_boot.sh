#!/usr/bin/env bash
# The demo's first boot, run by scripts/demo.sh inside morvin-sim: a
# subscriber, a restart with test ordered by pid, and what they leave.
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

echo
pid_text=${SYS_LF_PID:-4711}
say "== 2. a restart with test, ordered by pid"
say "   \$ morvin restart --pid $pid_text --test --program demo --extra 'operator asked'"
start=${EPOCHREALTIME/./}
morvin restart --pid "$pid_text" --test --program demo --extra 'operator asked' > /run/demo-restart.out
result=$?
took=$(( (${EPOCHREALTIME/./} - start) / 100000 ))
indent < /run/demo-restart.out
say "   result $result, after $((took / 10)).$((took % 10)) s (on a board, the board would go down now)"

echo
say "== 3. the subscriber's callback"
for _ in $(seq 50); do [ -s /run/demo-wait.out ] && break; sleep 0.05; done
indent < /run/demo-wait.out

echo
say "== 4. the event server's record"
if [ -n "${MORVIN_SIM_EVENT_RECORD:-}" ] && [ -s "$MORVIN_SIM_EVENT_RECORD" ]; then
  indent < "$MORVIN_SIM_EVENT_RECORD"
else
  say "   (no event server on this board: the library went on without it)"
fi

echo
say "== 5. the board state (/run/board)"
read -r slot type < /run/board/restart
case $type in
  256) name=ordered ;; 512) name="ordered with test" ;; 768) name=immediate ;;
  1024) name="installation test" ;; 0) name=crash ;; *) name=unknown ;;
esac
say "   restart   slot $slot, type $type ($name)"
if [ -f /run/board/boot_mode ]; then
  say "   boot mode $(cat /run/board/boot_mode) set for the next boot"
else
  say "   boot mode not set"
fi

echo
say "== 6. the restart history"
say "   \$ morvin history"
morvin history | indent
