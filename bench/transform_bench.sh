#!/usr/bin/env bash
# What segment detection and the x86 transform cost and gain.
#
#   bench/transform_bench.sh [build-dir] [corpus-dir] [runs]
#
# Time (best of runs) to store x86-32.bin and photo1.jpg at level 0 with
# kavrel, with kavrel_framing_tool (the same program with every block framed
# plain) and with tar -cf; then the size of x86-32.bin at level 3 with the
# transform and framed plain. Expects a Release build with the bench tools
# (the default of the CMake project).
set -euo pipefail

build=${1:-build}
corpus=${2:-${KAVREL_CORPUS:-$(dirname "$0")/../../shared/corpus}}
runs=${3:-5}
kavrel=$build/kavrel
plain=$build/kavrel_framing_tool
for exe in "$kavrel" "$plain"; do
  [ -x "$exe" ] || { echo "missing $exe (build the project first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# best_seconds command... : the smallest wall time of $runs runs, each after
# removing the archives the previous run left.
best_seconds() {
  local best="" start end t
  for ((r = 0; r < runs; r++)); do
    rm -f "$work"/*.kavrel "$work"/*.tar
    start=$(date +%s.%N)
    "$@" </dev/null >/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || (($(echo "$t < $best" | bc))); then best=$t; fi
  done
  printf '%.3f' "$best"
}

printf '%-12s %10s %12s %10s %14s %12s\n' file bytes kavrel-0 plain-0 "kavrel/plain" tar
for name in x86-32.bin photo1.jpg; do
  src=$corpus/$name
  [ -f "$src" ] || { echo "$name: absent" >&2; continue; }
  cp "$src" "$work/$name"
  t_kavrel=$(best_seconds "$kavrel" -0 "$work/$name")
  t_plain=$(best_seconds "$plain" -0 "$work/$name")
  t_tar=$(best_seconds tar -cf "$work/$name.tar" -C "$work" "$name")
  ratio=$(echo "scale=2; $t_kavrel / $t_plain" | bc)
  printf '%-12s %10d %12s %10s %14s %12s\n' "$name" "$(stat -c %s "$src")" "$t_kavrel" "$t_plain" "$ratio" "$t_tar"
done

src=$corpus/x86-32.bin
if [ -f "$src" ]; then
  cp "$src" "$work/x86.bin"
  "$kavrel" -3 "$work/x86.bin" </dev/null >/dev/null
  with=$(stat -c %s "$work/x86.bin.kavrel")
  rm -f "$work/x86.bin.kavrel"
  "$plain" -3 "$work/x86.bin" </dev/null >/dev/null
  without=$(stat -c %s "$work/x86.bin.kavrel")
  echo
  echo "x86-32.bin at level 3: $with bytes with detection and transform, $without framed plain" \
       "($(echo "scale=2; 100 * ($without - $with) / $without" | bc)% smaller)"
fi
