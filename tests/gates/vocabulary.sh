#!/usr/bin/env bash
# Gate: the vocabulary rule (docs/DEVELOPING.md, "Quality gates"): no file
# of the tree, by its text or its name, names the document that the issues
# build the system from, nor its numbered sections. The words are spelt in the patterns so
# that this file does not name them either.
#
#   bash tests/gates/vocabulary.sh SOURCE_DIR
set -euo pipefail
root=$1
# shellcheck source=tests/gates/files.sh
source "$(dirname "$0")/files.sh"

# The document, in any case: the word, its short form and their plurals.
document='\bs[p]ec(s|ifications?)?\b'
# Its sections, as written: a number after the word, or the word as a name
# after an article or the like ("the", "each", "other", ...).
sections='\bP[a]rts? [0-9]+(\.[0-9]+)*\b'
sections+='|\b([Tt]he|[Tt]his|[Tt]hat|[Ee]ach|[Ee]very|[Oo]ther|[Ii]ts|[Ww]hich|[Ww]hose|[Oo]f|[Ii]n|[Bb]y|[Ss]ee|a|an) P[a]rts?\b'
# In a file's name: the word as a part of it, or the section with its number.
names='(^|[/_.-])s[p]ec(s|ifications?)?([/_.-]|$)|(^|[/_.-])p[a]rts?[_.-]?[0-9]'

mapfile -t files < <(gate_files "$root")
if [ ${#files[@]} -eq 0 ]; then
  echo "vocabulary gate: no file under $root" >&2
  exit 1
fi
cd "$root"
found=$(
  printf '%s\n' "${files[@]}" | grep -iE "$names" | sed 's/$/: (the file name)/' || true
  printf '%s\0' "${files[@]}" | xargs -0 grep -nHIiE "$document" -- || true
  printf '%s\0' "${files[@]}" | xargs -0 grep -nHIE "$sections" -- || true
)
if [ -n "$found" ]; then
  echo "vocabulary gate: only the issues may name these (docs/DEVELOPING.md," \
       "\"Quality gates\"):"
  echo "$found"
  exit 1
fi
echo "vocabulary gate: ${#files[@]} files and their names without a word of it"
