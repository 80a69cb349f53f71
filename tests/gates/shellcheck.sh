#!/usr/bin/env bash
# Gate: shellcheck over every shell script of the tree (a name in .sh, or a
# first line that starts sh or bash) and the bash completion, at its
# default severity. A finding is mended, or annotated where it is wrong
# (`# shellcheck disable=SCnnnn # why`).
#
#   bash tests/gates/shellcheck.sh SOURCE_DIR
set -euo pipefail
root=$1
# shellcheck source=tests/gates/files.sh
source "$(dirname "$0")/files.sh"

if ! command -v shellcheck >/dev/null; then
  echo "shellcheck gate: no shellcheck (the Debian package shellcheck; scripts/setup.sh)" >&2
  exit 1
fi
scripts=()
completions=()
while IFS= read -r file; do
  case $file in
    docs/bash-completion/*) completions+=("$file") ;;
    *.sh) scripts+=("$file") ;;
    *) if head -n 1 "$root/$file" | grep -qE '^#!.*\b(ba)?sh\b'; then scripts+=("$file"); fi ;;
  esac
done < <(gate_files "$root")
if [ ${#scripts[@]} -eq 0 ]; then
  echo "shellcheck gate: no shell script under $root" >&2
  exit 1
fi
# From the top of the tree, where the scripts' sources are named from.
cd "$root"
status=0
shellcheck --external-sources "${scripts[@]}" || status=1
if [ ${#completions[@]} -gt 0 ]; then
  shellcheck --shell=bash "${completions[@]}" || status=1
fi
[ "$status" -eq 0 ] &&
  echo "shellcheck gate: $((${#scripts[@]} + ${#completions[@]})) scripts without a finding"
exit "$status"
