#!/usr/bin/env bash
# The bash completion of morvin: its function, run in bash as the shell runs
# it, over partial command lines.
#   cli_completion_check.sh COMPLETION_FILE
set -uo pipefail
# shellcheck source=/dev/null
source "$1"
failed=0

# expect LINE WORDS: completing LINE (the cursor at its end) offers WORDS.
expect() {
  local line=$1 want=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _morvin morvin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$line' offers '$got', not '$want'"
    failed=1
  fi
}

[ "$(complete -p morvin)" = "complete -F _morvin morvin" ] || { echo "FAIL: not registered"; failed=1; }
expect "morvin res" "restart"
expect "morvin s" "subscribers"
expect "morvin p" "power-cycle"
expect "morvin " "restart power-cycle mode history wait notify subscribers trace help"
expect "morvin --v" "--version"
expect "morvin help po" "power-cycle"
expect "morvin help mode " ""
expect "morvin restart --sl" "--slot"
expect "morvin restart --i" "--immediate --installation-test"
expect "morvin restart --pid " ""
expect "morvin history --j" "--json"
expect "morvin wait --r" "--ready-fd"
expect "morvin subscribers --" "--json --help"
expect "morvin t" "trace"
expect "morvin trace --l" "--level"
expect "morvin trace --level TRACE" "TRACE1 TRACE2 TRACE3 TRACE4 TRACE5 TRACE6 TRACE7"
expect "morvin trace --duration " ""
expect "morvin trace --a" "--all"
expect "morvin trace -- morvin-nosuch-prog" ""
expect "morvin nosuch --" ""
[ $failed -eq 0 ] && echo "completion: every partial line completed as expected"
exit $failed
