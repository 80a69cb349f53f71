#!/usr/bin/env bash
# Gate: every C and C++ file of the tree laid out as the committed
# .clang-format says (clang-format --dry-run -Werror), but for the trace
# provider's two headers, src/trace_provider.h and src/trace.h, whose
# macros are laid out by hand.
#
#   bash tests/gates/format.sh SOURCE_DIR [CLANG_FORMAT]
set -euo pipefail
root=$1
clang_format=${2:-clang-format}
# shellcheck source=tests/gates/files.sh
source "$(dirname "$0")/files.sh"

if ! command -v "$clang_format" >/dev/null; then
  echo "format gate: no $clang_format (the Debian package clang-format; scripts/setup.sh)" >&2
  exit 1
fi
mapfile -t files < <(gate_files "$root" | grep -E '\.(c|cc|cpp|h|hpp)$' |
  grep -vxE 'src/trace_provider\.h|src/trace\.h')
if [ ${#files[@]} -eq 0 ]; then
  echo "format gate: no C or C++ file under $root" >&2
  exit 1
fi
cd "$root"
"$clang_format" --dry-run -Werror --style=file "${files[@]}"
echo "format gate: ${#files[@]} files as .clang-format lays them out"
