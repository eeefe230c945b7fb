#!/usr/bin/env bash
# Builds kavrel twice, as a release build and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite in both.
# Installs the build dependencies by their Debian package names when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for pkg in cmake g++ libgtest-dev libgmock-dev libbenchmark-dev groff-base pkgconf; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
# libjpeg-turbo serves the tests alone (an independent decoder for the JPEG
# model's follower); without it the suite still builds and that check skips.
optional=()
dpkg -s libjpeg62-turbo-dev >/dev/null 2>&1 || optional+=(libjpeg62-turbo-dev)
if ((${#missing[@]} + ${#optional[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq || ((${#missing[@]} == 0))
  if ((${#missing[@]})); then $sudo_cmd apt-get install -y -qq "${missing[@]}"; fi
  if ((${#optional[@]})); then
    $sudo_cmd apt-get install -y -qq "${optional[@]}" ||
      echo "libjpeg62-turbo-dev could not be installed: the JPEG follower check will be skipped" >&2
  fi
fi

# The man page must format without a single warning.
man_warnings=$(groff -ww -man -z doc/kavrel.1 2>&1)
if [ -n "$man_warnings" ]; then
  echo "doc/kavrel.1: $man_warnings" >&2
  exit 1
fi

jobs=$(nproc)
# Tests at levels 8 and 9 hold up to 2 GiB of tables each: run no more tests
# at once than there are 2 GiB of available memory, so a busy machine is not
# driven out of memory.
avail_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
test_jobs=$((avail_kib / (2 * 1024 * 1024)))
((test_jobs < 1)) && test_jobs=1
((test_jobs > jobs)) && test_jobs=$jobs
run_suite() {  # build-dir, cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DKAVREL_REQUIRE_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure --no-tests=error
}

# A machine without GoogleTest still configures kavrel, with the tests off.
check_configure_without_gtest() {
  local dir=build/no-gtest out
  out=$(cmake -S . -B "$dir" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DKAVREL_BUILD_BENCH=OFF 2>&1) || {
    echo "$out"
    echo "configuring without GoogleTest failed" >&2
    return 1
  }
  if ! grep -q "the tests are off" <<<"$out" || cmake --build "$dir" --target help | grep -q kavrel_tests; then
    echo "configuring without GoogleTest did not turn the tests off" >&2
    return 1
  fi
}

# Installs the release build into a temporary prefix and builds the example
# program against it, once through the CMake package and once through
# pkg-config (as C++17, which the public headers promise); each build
# compresses, lists and extracts a directory tree and checks the result.
check_installed_package() {  # build-dir
  local build=$1 root
  root=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-install-XXXXXX")
  # shellcheck disable=SC2064  # the directory is known now
  trap "rm -rf '$root'" RETURN
  cmake --install "$build" --prefix "$root/prefix" >/dev/null
  local libdir
  libdir=$(dirname "$(find "$root/prefix" -name libkavrel.a | head -n 1)")
  for f in bin/kavrel include/kavrel/kavrel.h include/kavrel/version.h share/man/man1/kavrel.1; do
    [ -e "$root/prefix/$f" ] || { echo "install: $f missing" >&2; return 1; }
  done
  for f in libkavrel.a pkgconfig/kavrel.pc cmake/kavrel/kavrelConfig.cmake; do
    [ -e "$libdir/$f" ] || { echo "install: $f missing below $libdir" >&2; return 1; }
  done
  cmake -S examples -B "$root/cmake-build" -DCMAKE_PREFIX_PATH="$root/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/cmake-build" >/dev/null
  "$root/cmake-build/archive_tree" "$root/through-cmake" >/dev/null
  local flags
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kavrel)
  # shellcheck disable=SC2086  # the flags are words
  c++ -std=c++17 -Wall -Wextra -Werror -o "$root/archive_tree" examples/archive_tree.cpp $flags
  "$root/archive_tree" "$root/through-pkg-config" >/dev/null
  echo "installed package: the example built through the CMake package and pkg-config, and ran"
}

check_configure_without_gtest
tools/check_includes.sh
run_suite build/release -DCMAKE_BUILD_TYPE=Release
check_installed_package build/release
run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_SANITIZE=ON -DKAVREL_BUILD_BENCH=OFF
