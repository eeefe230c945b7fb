#!/usr/bin/env bash
# Builds the libFuzzer targets under AddressSanitizer and
# UndefinedBehaviorSanitizer, with small model tables
# (KAVREL_FUZZ_SMALL_TABLES: the same code on tables 256 times smaller and
# fixed-size tables folded to a few KB, so that each input sets up its run's
# models quickly; the archives of that build are not in kavrel's format),
# and runs them side by side, one process each, for the given number of
# seconds; then prints each target's executions, speed and coverage from
# libFuzzer's closing lines.
#
#   bash tools/fuzz.sh [-t seconds] [-o dir] [target...]
#
# Targets are the names of tests/fuzz/*_fuzz.cpp without _fuzz (all of them
# by default). Each keeps its growing corpus in <dir>/corpus/<target> (dir
# defaults to build-fuzz), so a later run goes on from there, and its log in
# <dir>/logs. An input that makes a target fail lands in
# <dir>/artifacts/<target>/: fix the fault, then keep the input as
# tests/fuzz/regressions/<target>-<what it shows>, which the suite runs.
# Each target starts from its seeds, tests/fuzz/seeds/<target>/ (inputs of a
# few KB with images, JPEG data and x86 code, written by kavrel_fuzz_seeds),
# and its kept regression inputs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
out=build-fuzz
while getopts "t:o:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    o) out=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$f" .cpp)
    targets+=("${name%_fuzz}")
  done
fi
command -v clang++ >/dev/null || { echo "clang++ not found (Debian: clang)" >&2; exit 2; }

CXX=clang++ cmake -S . -B "$out" -DKAVREL_FUZZ=ON -DKAVREL_FUZZ_SMALL_TABLES=ON -DKAVREL_BUILD_TESTS=OFF \
  -DKAVREL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j 4 --target "${targets[@]/%/_fuzz}" >/dev/null

pids=()
for t in "${targets[@]}"; do
  corpus=$out/corpus/$t
  artifacts=$out/artifacts/$t
  mkdir -p "$corpus" "$artifacts" "$out/logs"
  # Seeds: the target's own, its kept inputs, and JPEG files for the JPEG model.
  for kept in tests/fuzz/seeds/"$t"/* tests/fuzz/regressions/"$t"-*; do
    [ -e "$kept" ] && cp "$kept" "$corpus/"
  done
  [ "$t" = jpeg_model ] && cp tests/fixtures/jpeg/*.jpg "$corpus/"
  case $t in
    round_trip | extract_archive) limits=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=60 -max_len=4096) ;;
    *) limits=(-rss_limit_mb=2048 -timeout=30) ;;
  esac
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$out/${t}_fuzz" "${limits[@]}" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$out/logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    status=1
    echo "$t: FAILED (see $out/logs/$t.log and $out/artifacts/$t/)"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/logs/$t.log")
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$out/logs/$t.log" | tail -n 1)
  echo "$t: ${runs:-?} executions, ${speed:-?}/s, ${coverage:-no coverage line}"
done
exit $status
