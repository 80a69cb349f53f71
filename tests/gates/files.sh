# shellcheck shell=bash
# Sourced by the gates: the files of the tree that they check.

# gate_files ROOT: the tree's files, a path relative to ROOT a line, sorted.
# In a git checkout, those that git tracks or would add (not ignored); in a
# copy without git's data (the stage user's), every file but the builds'.
gate_files() {
  local root=$1 top
  top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null || true)
  if [ -n "$top" ] && [ "$top" = "$(cd "$root" && pwd -P)" ]; then
    git -C "$root" ls-files --cached --others --exclude-standard |
      while IFS= read -r file; do
        # Deleted, not yet committed.
        [ -f "$root/$file" ] && echo "$file"
      done
  else
    (cd "$root" && find . \( -path ./build -o -path ./.git -o -path ./.cache -o -path ./Testing \) \
      -prune -o -type f -print | sed 's|^\./||')
  fi | sort
}
