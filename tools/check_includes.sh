#!/usr/bin/env bash
# Checks the include rules of src/ (README, Layout): which directory may
# include which, that the general and image models are reached only from the
# model combination, that model code does no I/O of its own (its one stream
# is the message sink the run hands in) and never writes the bit context,
# and that only the hashed context maps draw from the run's random
# generator. Prints every line that breaks a rule and fails when there is
# one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The directories each directory of src/ may include from, besides itself.
allowed_from() {
  case $1 in
    common) echo "" ;;
    coder | framing | model/core) echo "common" ;;
    # framing: its segment types header alone (see segment_types below).
    model/general | model/image) echo "common model/core framing" ;;
    predictor) echo "common coder framing model/core model/general model/image" ;;
    # kavrel/: the public headers (include/kavrel), which the driver implements.
    driver) echo "common coder framing model/core predictor kavrel" ;;
    *) echo "?" ;;
  esac
}

# Headers that read or write files or streams; model code uses none of them.
io_headers='cstdio|stdio\.h|iostream|fstream|ostream|istream|sstream|unistd\.h|fcntl\.h|sys/[a-z_]+\.h'
# The one model header that names a stream: the message sink.
io_exempt='src/model/core/model_messages.h'
# The model context, which owns the bit context and the random generator.
bits_owner='src/model/core/model_context.h'
# The hashed context maps, the only code that draws from the random generator.
random_users='src/model/core/history_hash_map.(h|cpp)'
# The model combination, the only code that calls the general and image models.
combination='src/predictor/model_combiner.(h|cpp)'
# The one framing header model code includes: the segment type values.
segment_types='framing/segment_types.h'

failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

while IFS= read -r file; do
  dir=${file#src/}
  dir=${dir%/*}
  allowed=$(allowed_from "$dir")
  if [[ $allowed == "?" ]]; then
    fail "$file: not in a known directory of src/ (add it to tools/check_includes.sh and the README's Layout)"
    continue
  fi
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%%\"*}
    target_dir=${target%/*}
    [[ $target_dir == "$dir" ]] && continue
    ok=0
    for a in $allowed; do [[ $target_dir == "$a" ]] && ok=1; done
    if ! ((ok)); then
      fail "$file: includes \"$target\" (allowed from $dir/: itself${allowed:+ and $allowed})"
    elif [[ $dir == predictor && ($target_dir == model/general || $target_dir == model/image) ]] &&
      ! [[ $file =~ ^$combination$ ]]; then
      fail "$file: includes \"$target\" (only the model combination calls the general and image models)"
    elif [[ $dir == model/* && $target_dir == framing && $target != "$segment_types" ]]; then
      fail "$file: includes \"$target\" (model code takes only $segment_types from framing)"
    fi
  done < <(grep -E '^#include "' "$file" || true)
  if [[ $dir == model/* && $file != "$io_exempt" ]]; then
    while IFS= read -r line; do
      fail "$file: model code does no I/O of its own: $line"
    done < <(grep -E "^#include <($io_headers)>" "$file" || true)
  fi
  # Models read the bit context through the const view; only the predictor
  # advances it.
  if [[ $dir == model/* && $file != "$bits_owner" ]]; then
    while IFS= read -r line; do
      fail "$file: model code never writes the bit context (only the predictor advances it): $line"
    done < <(grep -nE 'mutable_bits\(' "$file" || true)
  fi
  # The draws from the run's random generator are part of the format: only
  # the hashed context maps draw.
  if [[ $file != src/model/core/lagged_random.h && $file != "$bits_owner" && ! $file =~ ^$random_users$ ]]; then
    while IFS= read -r line; do
      fail "$file: only the hashed context maps draw from the run's random generator: $line"
    done < <(grep -nE '(\.|->)random\b|LaggedRandom' "$file" || true)
  fi
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

# The public headers include standard headers and each other, nothing else.
while IFS= read -r file; do
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%%\"*}
    [[ $target == kavrel/* ]] || fail "$file: a public header includes \"$target\" (only kavrel/ and standard headers)"
  done < <(grep -E '^#include "' "$file" || true)
  while IFS= read -r line; do
    fail "$file: a public header includes ${line#\#include } (only kavrel/ and standard headers)"
  done < <(grep -E '^#include <kavrel/' -v "$file" | grep -E '^#include <[a-z_]+/' || true)
done < <(find include -name '*.h' -o -name '*.h.in' | sort)

# The command line is written on the public API alone: programs/ includes
# the public headers, its own headers and system headers, nothing of src/.
while IFS= read -r file; do
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%%\"*}
    [[ $target == kavrel/* || $target == programs/* ]] ||
      fail "$file: the command line includes \"$target\" (only kavrel/ and programs/)"
  done < <(grep -E '^#include "' "$file" || true)
done < <(find programs -name '*.h' -o -name '*.cpp' | sort)

if ((failures)); then
  echo "$failures rule violation(s)" >&2
  exit 1
fi
