#!/usr/bin/env bash
# The manual pages as the build made them: each renders with man -l without
# a warning and says what it must, and each is installed, with the bash
# completion, by the component that installs what it documents.
#   cli_man_check.sh MAN_DIR BUILD_DIR TOOL_COMPONENT EXPORTS_FILE
set -uo pipefail
man_dir=$1
build_dir=$2
tool_component=$3
exports=$4
failed=0
fail() { echo "FAIL: $*"; failed=1; }

export LC_ALL=C.UTF-8
# render PAGE WIDTH: the page as a reader sees it; warnings on stderr.
render() { MANWIDTH=$2 man --warnings -E UTF-8 -l "$1"; }

for page in morvin.1 morvin-sim.1 libmorvin.3; do
  path=$man_dir/$page
  [ -s "$path" ] || { fail "$page was not built ($path)"; continue; }
  out=$(render "$path" 80 2>"$man_dir/$page.warnings")
  status=$?
  [ $status -eq 0 ] || fail "man -l $page exited with $status"
  [ -s "$man_dir/$page.warnings" ] && fail "man -l $page warns: $(cat "$man_dir/$page.warnings")"
  grep -q '^NAME' <<<"$out" || fail "$page has no NAME section"
done

# What each page must say, read on lines too long to be hyphenated.
says() {  # says [-E] PAGE TEXT...: fixed texts, or with -E extended regexes
  local how=-F page text
  if [ "$1" = -E ]; then how=-E; shift; fi
  page=$1
  shift
  text=$(render "$man_dir/$page" 2000 2>/dev/null)
  for want in "$@"; do
    grep -q "$how" -- "$want" <<<"$text" || fail "$page does not say '$want'"
  done
}
says morvin.1 "--version" "help [COMMAND]" "--ready-fd" "--quiet" "--lf-pid" "waiting" \
  "notified" "gone" "reused" "mode [--number | --json]" "subscribers [--json]"
says morvin.1 "--read DIR" "--follow" "--duration SECONDS" "time_ns" "lttng-sessiond --daemonize"
for command in restart power-cycle mode history wait notify subscribers trace; do
  says morvin.1 "morvin $command"
done
# The exit statuses, each a row of the table.
says -E morvin.1 "0 +│ success" "1 +│ result -1" "2 +│ a bad argument" "3 +│ result -2" \
  "4 +│ result -3" "5 +│ result -4"
says morvin-sim.1 "--version" "ns_last_pid" "127" "126" "power_cycle_result" "morvin-sandbox" \
  "--cycle" "--boots" "--restart-delay" "SIGKILL" "100"
# The library's page names every function it exports.
mapfile -t functions < <(grep '^reboot_' "$exports")
[ ${#functions[@]} -gt 10 ] || fail "no exports read from $exports"
for function in "${functions[@]}"; do
  says libmorvin.3 "$function("
done
says libmorvin.3 "com_korvel_tav_libmorvin" "/run/restart/complete.fifo" "/var/log/vask/vask"

# Installed with what they document: each component's tree holds both.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
installed() {  # installed COMPONENT PATH...: each a path's end
  local component=$1 tree=$root/$1
  shift
  if ! out=$(cmake --install "$build_dir" --prefix "$tree" --component "$component" 2>&1); then
    fail "cmake --install --component $component: $out"
    return
  fi
  for pattern in "$@"; do
    [ -n "$(find "$tree" -path "*/$pattern" -print -quit)" ] ||
      fail "the component $component does not install $pattern"
  done
}
installed "$tool_component" bin/morvin man/man1/morvin.1 \
  share/bash-completion/completions/morvin
installed board-sim bin/morvin-sim man/man1/morvin-sim.1
installed devel include/morvin.h man/man3/libmorvin.3

if [ $failed -ne 0 ]; then
  exit 1
fi
echo "manual pages: rendered without warnings, complete, installed with what they document"
