#!/usr/bin/env bash
# Rewrites the golden archives in tests/golden from the current build. Only
# for deliberate changes of the archive format; say so in the commit.
# Usage: bash tools/regenerate_golden.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
KAVREL_REGENERATE_GOLDEN=1 "$build/kavrel_tests" --gtest_filter='Levels/GoldenArchiveTest.*'
