#!/usr/bin/env bash
# zv_format_check: the C++ files follow the tree's .clang-format, as Debian's clang-format
# reads it.
#   format_check.sh SOURCE_ROOT [FILE...]
# Without FILEs it checks every tracked .h, .cc and .c file (every such file outside build
# folders and node_modules when the tree is no git checkout), leaving out the check's own
# fixture. Prints the files that differ and the command that mends them. Exit status:
# 0 all formatted, 1 a file differs, 2 clang-format is missing or the arguments are wrong.
set -euo pipefail
case "${1:-}" in
  --help | -h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
  "") echo "format_check.sh: expected SOURCE_ROOT [FILE...] (see --help)" >&2; exit 2 ;;
esac
root=$1
shift
command -v clang-format >/dev/null ||
  { echo "format_check.sh: clang-format is not installed (bash scripts/install-deps.sh)" >&2; exit 2; }
cd "$root"

fixture=cmake/format_check_fixture
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.h' '*.cc' '*.c' ":!:$fixture/*")
  else
    # Build folders (any name: those holding a CMakeCache.txt) hold generated files.
    prune=(-name node_modules -o -path "./$fixture")
    while IFS= read -r build; do prune+=(-o -path "$build"); done \
      < <(find . -name CMakeCache.txt -printf '%h\n')
    mapfile -t files < <(find . \( "${prune[@]}" \) -prune -o -type f \
      \( -name '*.h' -o -name '*.cc' -o -name '*.c' \) -print | sed 's|^\./||')
  fi
fi
[ ${#files[@]} -gt 0 ] || { echo "format_check.sh: no C++ files under $root" >&2; exit 2; }

# clang-format names each file that differs in "FILE:LINE:COL: error: ..." lines.
status=0
output=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run -Werror 2>&1) || status=$?
differ=$(echo "$output" |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*clang-format-violations.*/\1/p' | sort -u)
if [ "$status" -ne 0 ] && [ -z "$differ" ]; then
  echo "format_check.sh: clang-format failed:" >&2
  echo "$output" | head -20 >&2
  exit 2
fi
if [ -n "$differ" ]; then
  echo "format_check.sh: these files differ from .clang-format:"
  echo "$differ" | sed 's/^/  /'
  echo "Format them with Debian's clang-format and commit the result:"
  echo "  clang-format -i $(echo "$differ" | tr '\n' ' ')"
  exit 1
fi
echo "format_check.sh: ${#files[@]} files follow .clang-format"
