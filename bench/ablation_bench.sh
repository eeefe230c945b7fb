#!/usr/bin/env bash
# Ablation benchmark: compresses sample files with each switchable model
# turned off in turn and prints, per file and model, how many bytes the
# archive grows without that model (positive: the model saves bytes).
# Every archive is extracted again with the same switches and compared with
# its input.
#
# usage: bench/ablation_bench.sh [-l level] [-j jobs] [-m model,...] [-t tool] [file...]
#   -l  compression level (default 5)
#   -j  parallel runs (default: number of CPUs)
#   -m  models to turn off one by one (default: all)
#   -t  the ablation tool (default: $KAVREL_ABLATION_TOOL or build/kavrel_ablation_tool)
#   files default to every file listed in $KAVREL_CORPUS/MANIFEST.tsv
#   (KAVREL_CORPUS defaults to ../shared/corpus beside the source tree).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
level=5
jobs=$(nproc)
models=jpeg,long-match,skip-context,marker-distance,bilevel-row,record-length,word-context,successor-history,markov-graph,x86-opcode
tool=${KAVREL_ABLATION_TOOL:-$root/build/kavrel_ablation_tool}
corpus=${KAVREL_CORPUS:-$root/../shared/corpus}

while getopts "l:j:m:t:h" opt; do
  case $opt in
    l) level=$OPTARG ;;
    j) jobs=$OPTARG ;;
    m) models=$OPTARG ;;
    t) tool=$OPTARG ;;
    *) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

[[ $level =~ ^[1-9]$ ]] || { echo "level must be 1..9" >&2; exit 2; }
[ -x "$tool" ] || { echo "no ablation tool at $tool (build the bench targets)" >&2; exit 2; }
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")

files=("$@")
if ((${#files[@]} == 0)); then
  [ -f "$corpus/MANIFEST.tsv" ] || { echo "no files given and no corpus at $corpus" >&2; exit 2; }
  while IFS=$'\t' read -r name _; do
    [ "$name" = file ] || files+=("$corpus/$name")
  done <"$corpus/MANIFEST.tsv"
fi
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "not a file: $f" >&2; exit 2; }
done

IFS=, read -r -a model_list <<<"$models"
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-ablation.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One run: compress file i with model m off ("none": the normal archive),
# extract it with the same switch into an empty directory and compare.
# Writes "<size> ok" or "<size> MISMATCH" to its result file.
run_one() {
  local tool=$1 level=$2 work=$3 i=$4 file=$5 model=$6
  local dir=$work/$i.$model
  local switch=()
  [ "$model" = none ] || switch=(--disable="$model")
  mkdir -p "$dir/out"
  if ! "$tool" "${switch[@]}" "-$level" "$dir/a" "$file" >"$dir/log" 2>&1; then
    echo "- FAILED" >"$work/$i.$model.result"
    return
  fi
  local size
  size=$(stat -c %s "$dir/a.kavrel")
  "$tool" "${switch[@]}" -d "$dir/a.kavrel" "$dir/out" >>"$dir/log" 2>&1 || true
  if cmp -s "$file" "$dir/out/$(basename "$file")"; then
    echo "$size ok" >"$work/$i.$model.result"
  else
    echo "$size MISMATCH" >"$work/$i.$model.result"
  fi
  rm -rf "$dir"
}
export -f run_one

for i in "${!files[@]}"; do
  for m in none "${model_list[@]}"; do
    printf '%s\0%s\0%s\0%s\0%s\0%s\0' "$tool" "$level" "$work" "$i" "${files[$i]}" "$m"
  done
done | xargs -0 -n 6 -P "$jobs" bash -c 'run_one "$@"' _

# The table: archive size of the normal run, then per model the growth
# without it.
failures=0
widths=()
for m in "${model_list[@]}"; do widths+=($((${#m} > 10 ? ${#m} : 10))); done
printf '%-12s %10s' file "level-$level"
for k in "${!model_list[@]}"; do printf ' %*s' "${widths[$k]}" "${model_list[$k]}"; done
printf '\n'
for i in "${!files[@]}"; do
  read -r base status <"$work/$i.none.result"
  printf '%-12s %10s' "$(basename "${files[$i]}")" "$base"
  [ "$status" = ok ] || { failures=$((failures + 1)); echo "$(basename "${files[$i]}"): normal run $status" >&2; }
  for k in "${!model_list[@]}"; do
    read -r size status <"$work/$i.${model_list[$k]}.result"
    if [ "$status" != ok ] || [ "$base" = - ]; then
      printf ' %*s' "${widths[$k]}" "$status"
      failures=$((failures + 1))
    else
      printf ' %+*d' "${widths[$k]}" $((size - base))
    fi
  done
  printf '\n'
done
if ((failures)); then
  echo "$failures run(s) failed or did not extract identically" >&2
  exit 1
fi
