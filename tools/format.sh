#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the style of .clang-format.
#
#   bash tools/format.sh [--check] [file...]
#
# Without files: every .h and .cpp that git knows under src, tests, bench and
# programs. --check changes nothing: it lists the files whose formatting
# differs and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
command -v clang-format >/dev/null || { echo "clang-format not found (Debian: clang-format)" >&2; exit 2; }

files=("$@")
if ((${#files[@]} == 0)); then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' \
    'programs/*.h' 'programs/*.cpp')
fi

if ((check == 0)); then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
differ=0
for f in "${files[@]}"; do
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then
    echo "$f"
    differ=$((differ + 1))
  fi
done
if ((differ)); then
  echo "$differ file(s) differ from the style of .clang-format: bash tools/format.sh formats them in place" \
    "(all of them, or the files named), then commit the result" >&2
  exit 1
fi
