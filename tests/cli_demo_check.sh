#!/usr/bin/env bash
# Runs the demo (scripts/demo.sh) on the build under test and checks that
# every stage shows what it should.
#   cli_demo_check.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
out=$(MORVIN_BUILD_DIR=$build_dir bash "$source_dir/scripts/demo.sh" --no-setup 2>&1)
status=$?
failed=0
expect() {  # expect DESCRIPTION REGEX
  if ! grep -Eq -- "$2" <<<"$out"; then
    echo "MISSING: $1 (/$2/)"
    failed=1
  fi
}
refuse() {  # refuse DESCRIPTION REGEX
  if grep -Eq -- "$2" <<<"$out"; then
    echo "UNEXPECTED: $1 (/$2/)"
    failed=1
  fi
}
[ $status -eq 0 ] || { echo "demo exited with $status"; failed=1; }
expect "stage 1: the subscriber is ready"   '^   morvin wait: ready: thread [0-9]+ waits on /run/restart/notifications/[0-9]+\.fifo$'
expect "stage 1: the subscriber, waiting"    '^   [0-9]+ +[0-9]+ +morvin +morvin +waiting +/run/restart/notifications/[0-9]+\.fifo$'
expect "stage 2: the order"                  "^   \\$ morvin restart --pid [^ ]+ --test --program demo --extra 'operator asked'$"
refuse "stage 2: the order returned"         '^   result '
expect "stage 3: the callback"               '^   restart notification: cause 0, "Ordered restart; operator asked"$'
expect "stage 4: the boot going down"        '^   morvin-sim: boot 1 went down: restart of type 512 \(slot -?[0-9]+\) ordered by pid [0-9]+ \(morvin\)$'
expect "stage 4: the simulator's status"     '^   morvin-sim exited with 100: the boot went down by an order$'
expect "stage 5: the event server's record"  'XLL_Restart.*Ordered restart; operator asked'
expect "stage 5: the board state"            '^   restart   slot -?[0-9]+, type 512 \(ordered with test\)$'
expect "stage 5: the boot mode"              '^   boot mode 1 set for the next boot$'
expect "stage 6: the next boot"              '^   morvin-sim: boot 2 after a restart of type 512'
expect "stage 6: the next boot's mode"       '^   ORDERED_WITH_TEST \(3\)$'
expect "stage 7: the history row"            '^   [0-9-]+ [0-9:.]+ +demo +Ordered restart +Coldwtest +0 +operator asked$'
if "$build_dir/tools/morvin" trace -- true >/dev/null 2>&1; then
  expect "stage 8: the table's heading"      '^   TIME +PROCESS +TID +LEVEL +WHERE +MESSAGE$'
  expect "stage 8: the subscriber's trace"   '^   [0-9:.]+ +morvin\[[0-9]+\] +[0-9]+ +INFO +reboot_notify\.cpp:[0-9]+ +Blocking [0-9]+ waiting for restart notification$'
  expect "stage 8: the acknowledgement"      ' INFO +reboot_notify\.cpp:[0-9]+ +Got restart notification ack from [0-9]+$'
  expect "stage 8: the event server"         ' INFO +reboot_event_server\.cpp:[0-9]+ +Distribute confirm\.$'
else
  expect "stage 8: no LTTng"                 '^== 8\. .*LTTng is not running'
fi
for stage in 1 2 3 4 5 6 7 8; do
  expect "heading of stage $stage" "^== $stage\. "
done
if [ $failed -ne 0 ]; then
  echo "----- demo output -----"
  echo "$out"
  exit 1
fi
echo "$out"
