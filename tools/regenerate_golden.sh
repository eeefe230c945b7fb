#!/usr/bin/env bash
# Rewrites golden archives from the current build. Only for deliberate
# changes of the archive format; say so in the commit.
# Usage: bash tools/regenerate_golden.sh [build-dir] [set]
#   set: all-models (default; tests/golden, made with every model),
#        without-image (tests/golden/without-image, made with the image and
#        JPEG models switched off) or both.
# A change that touches only the image and JPEG models regenerates
# all-models alone: the without-image set must then stay byte-identical.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
set_name=${2:-all-models}
case "$set_name" in
  all-models) filter='Levels/GoldenArchiveTest.ArchiveBytesAreUnchanged/AllModels*' ;;
  without-image) filter='Levels/GoldenArchiveTest.ArchiveBytesAreUnchanged/WithoutImageModels*' ;;
  both) filter='Levels/GoldenArchiveTest.ArchiveBytesAreUnchanged/*' ;;
  *)
    echo "unknown set '$set_name': all-models, without-image or both" >&2
    exit 2
    ;;
esac
mkdir -p tests/golden/without-image
KAVREL_REGENERATE_GOLDEN=1 "$build/kavrel_tests" --gtest_filter="$filter"
# The rewritten files must decode to the input and agree across kernel sets.
"$build/kavrel_tests" --gtest_filter='Levels/GoldenArchiveTest.*'
