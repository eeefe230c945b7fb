#!/usr/bin/env bash
# Times `kavrel -0` against `tar -cf` on the same inputs: one large file
# (the sample corpus concatenated to at least 100 MB) and the corpus tree.
# Level 0 stores the framed data, reading every byte several times (segment
# detection, copy, verification, coding), so this shows the cost of the
# byte loops against a plain copy.
#
# Usage: bash bench/level0_bench.sh [build-dir] [runs]
# The corpus is $KAVREL_CORPUS, else ../shared/corpus beside the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
kavrel="$PWD/$build/kavrel"
corpus=${KAVREL_CORPUS:-$PWD/../shared/corpus}
[ -x "$kavrel" ] || { echo "no $kavrel: build first" >&2; exit 1; }
[ -d "$corpus" ] || { echo "no corpus at $corpus" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The large input: whole corpus files, round after round, to >= 100 MB.
big="$work/large.bin"
: >"$big"
while [ "$(stat -c %s "$big")" -lt $((100 * 1024 * 1024)) ]; do
  for f in "$corpus"/*; do [ -f "$f" ] && cat "$f" >>"$big"; done
done
cp -r "$corpus" "$work/corpus"
chmod -R u+w "$work/corpus"

# Best wall time of $runs runs of a command, in seconds.
best_time() {
  local best="" start end t
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/out.*
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  printf '%.3f' "$best"
}

printf '%-12s %12s %10s %10s %8s\n' input bytes "kavrel -0" "tar -cf" ratio
for name in large.bin corpus; do
  bytes=$(du -sb "$work/$name" | cut -f1)
  k=$(best_time "$kavrel" -0 "$work/out.k" "$work/$name")
  t=$(best_time tar -cf "$work/out.tar" -C "$work" "$name")
  ratio=$(awk -v k="$k" -v t="$t" 'BEGIN { print k / t }')
  printf '%-12s %12s %9ss %9ss %7.2fx\n' "$name" "$bytes" "$k" "$t" "$ratio"
done
