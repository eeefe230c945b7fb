#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the compile database of
# a build directory (default build/tidy, configured here when it has none)
# and prints every finding once, then a count per check. Fails when there is
# a finding. Names given after the options limit the run to the source files
# whose paths match them (regular expressions, as run-clang-tidy takes them).
#
#   bash tools/tidy.sh [-p build-dir] [-j jobs] [file-regex...]
#
# A whole run compiles every source once more: several minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

dir=build/tidy
jobs=$(nproc)
while (($#)); do
  case $1 in
    -p) dir=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
    *) break ;;
  esac
done
files=("$@")
((${#files[@]})) || files=("^$root/(src|tests|bench|programs)/")

for tool in clang-tidy run-clang-tidy; do
  command -v "$tool" >/dev/null || { echo "$tool not found (Debian: clang-tidy)" >&2; exit 2; }
done
# The default directory is configured on every run (a second or two), so
# that files added since the last run are in its compile database.
if [ "$dir" = build/tidy ] || [ ! -f "$dir/compile_commands.json" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
run-clang-tidy -p "$dir" -j "$jobs" -quiet -header-filter="^$root/(src|tests|bench|programs)/" "${files[@]}" \
  2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' >"$log" || true

# A header's findings come once per file that includes it: print each once.
findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$log" | sort -u || true)
if [ -z "$findings" ]; then
  echo "clang-tidy: no findings"
  exit 0
fi
echo "$findings" | sed "s|^$root/||"
echo
echo "$findings" | grep -oE '\[[^]]+\]$' | sort | uniq -c | sort -rn
echo "clang-tidy: $(echo "$findings" | wc -l) finding(s): fix each at its line (the check in brackets;" \
  ".clang-tidy says which checks run and why some are left out), then check again with" \
  "bash tools/tidy.sh <file-regex>" >&2
exit 1
