#!/usr/bin/env bash
# The gates themselves, tried on a small tree of their own: each passes it
# as made, and fails once a fault of its kind is planted in it, naming where
# (and passes over what it is meant to pass over).
#
#   bash tests/gates/planted_faults.sh format|shellcheck|vocabulary SOURCE_DIR [CLANG_FORMAT]
# shellcheck disable=SC2016 # the planted scripts' words, expanded by no shell here
set -euo pipefail
gate=$1
source_dir=$2
clang_format=${3:-clang-format}
gates=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A clean tree: a C++ unit and header, a script, the guide, the layout and
# what git leaves out; with $in_git, a git checkout whose files are not
# committed yet (the gates take those too).
make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/src" "$work/tree/scripts" "$work/tree/docs"
  cp "$source_dir/.clang-format" "$source_dir/.gitignore" "$work/tree/"
  printf '%s\n' '#include "unit.h"' '' 'int twice(int value)' '{' '    return 2 * value;' '}' \
    >"$work/tree/src/unit.cpp"
  printf '%s\n' '#pragma once' '' 'int twice(int value);' >"$work/tree/src/unit.h"
  printf '%s\n' '#!/usr/bin/env bash' 'set -euo pipefail' 'name=${1:-board}' 'echo "$name"' \
    >"$work/tree/scripts/tool.sh"
  printf '%s\n' '# Guide' >"$work/tree/docs/DEVELOPING.md"
  if [ -n "$in_git" ]; then
    git -C "$work/tree" init -q
  fi
}

run_gate() {
  local options=()
  [ "$gate" = format ] && options=("$clang_format")
  bash "$gates/$gate.sh" "$work/tree" "${options[@]}" >"$work/out" 2>&1
}

# expect pass|fail WHAT [TEXT]: the gate's verdict on the tree as it stands,
# and on a failure TEXT in what it says.
expect() {
  local verdict=$1 what=$2 text=${3:-}
  if run_gate; then
    [ "$verdict" = pass ] || fail "$gate passed $what$mode"$'\n'"$(cat "$work/out")"
  else
    if [ "$verdict" = pass ]; then
      fail "$gate failed $what$mode"$'\n'"$(cat "$work/out")"
    elif [ -n "$text" ] && ! grep -qF -- "$text" "$work/out"; then
      fail "$gate failed $what$mode without naming $text"$'\n'"$(cat "$work/out")"
    fi
  fi
  return 0
}

# plant FILE LINE: a line added to a file of a fresh clean tree.
plant() {
  make_tree
  mkdir -p "$(dirname "$work/tree/$1")"
  printf '%s\n' "$2" >>"$work/tree/$1"
}

# The words are put together here, so that this file names none of them.
word=s"pec"
section=P"art"

case $gate in
  format | shellcheck | vocabulary) ;;
  *)
    echo "usage: $0 format|shellcheck|vocabulary SOURCE_DIR [CLANG_FORMAT]" >&2
    exit 2
    ;;
esac

# Each check on a plain copy, and on a git checkout where git is at hand.
checks() {
  make_tree
  expect pass "the clean tree"
  case $gate in
    format)
      plant src/unit.cpp 'int  thrice( int value ) { return 3*value; }'
      expect fail "a badly laid out line" src/unit.cpp
      plant src/trace.h 'int  by_hand( int value ) ;'
      expect pass "a header laid out by hand that it passes over"
      plant tests/more.c 'int  other( void ) { return 0 ; }'
      expect fail "a C file in another folder" tests/more.c
      ;;
    shellcheck)
      plant scripts/tool.sh 'for file in $(ls); do echo $file; done'
      expect fail "a loop over ls with an unquoted word" scripts/tool.sh
      make_tree
      mkdir -p "$work/tree/tests"
      printf '%s\n' '#!/bin/sh' 'echo $1' >"$work/tree/tests/run"
      expect fail "a script without .sh, told by its first line" tests/run
      plant docs/bash-completion/tool 'complete -F _tool $unquoted'
      expect fail "the bash completion" docs/bash-completion/tool
      ;;
    vocabulary)
      plant src/unit.cpp "// as the $word says"
      expect fail "the document's short name in a comment" "src/unit.cpp:7:"
      plant scripts/tool.sh "# See the ${word^}ification."
      expect fail "the document's name, capitalised" "scripts/tool.sh:5:"
      plant src/unit.h "// $section 4.1 wants it so"
      expect fail "a numbered section" "src/unit.h:4:"
      plant src/unit.h "// which the other ${section}s leave alone"
      expect fail "the sections by name" "src/unit.h:4:"
      plant "docs/${word}_notes.txt" "notes"
      expect fail "the word in a file name" "docs/${word}_notes.txt"
      plant "tests/${section,,}4_1.cpp" "int x;"
      expect fail "a section in a file name" "tests/${section,,}4_1.cpp"
      plant docs/DEVELOPING.md "Only the issues name the $word and its ${section}s."
      expect fail "the developers' notes too" "docs/DEVELOPING.md:"
      plant src/unit.cpp "// timespec, the parts of a path, a ${section,,} of it, Part of the text"
      expect pass "words that only look alike"
      plant build/default/notes.txt "the $word"
      expect pass "a build's files"
      ;;
  esac
}

in_git=""
mode=""
checks
if command -v git >/dev/null; then
  in_git=yes
  mode=" (in a git checkout)"
  checks
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures of the $gate gate's checks failed"
  exit 1
fi
echo "the $gate gate passes its clean tree and fails each planted fault"
