#!/usr/bin/env bash
# Rewrites the JPEG test fixtures in tests/fixtures/jpeg from synthetic
# pictures (tools/make_jpeg_fixtures.cpp, encoded with libjpeg-turbo).
# The fixtures are committed; run this only to change them, and check that
# the tests that read them still hold.
# Usage: bash tools/make_jpeg_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dpkg -s libjpeg62-turbo-dev >/dev/null 2>&1 || {
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get install -y -qq libjpeg62-turbo-dev
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -o "$work/make_jpeg_fixtures" tools/make_jpeg_fixtures.cpp -ljpeg
mkdir -p tests/fixtures/jpeg
"$work/make_jpeg_fixtures" tests/fixtures/jpeg
