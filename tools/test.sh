#!/usr/bin/env bash
# Builds kavrel twice, as a release build and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite in both.
# Installs the build dependencies by their Debian package names when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for pkg in cmake g++ libgtest-dev libgmock-dev libbenchmark-dev groff-base pkgconf python3 clang-format clang-tidy; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
# libjpeg-turbo serves the tests alone (an independent decoder for the JPEG
# model's follower); without it the suite still builds and leaves that check out.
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

# KAVREL_JOBS caps the build and test jobs (all cores by default), for a
# machine that others use too.
jobs=${KAVREL_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "KAVREL_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi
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

# A machine without GoogleTest still configures and builds kavrel, with the
# tests off.
check_configure_without_gtest() {
  local dir=build/no-gtest out
  out=$(cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DKAVREL_BUILD_BENCH=OFF 2>&1) || {
    echo "$out"
    echo "configuring without GoogleTest failed" >&2
    return 1
  }
  if ! grep -q "the tests are off" <<<"$out" || cmake --build "$dir" --target help | grep -q kavrel_tests; then
    echo "configuring without GoogleTest did not turn the tests off" >&2
    return 1
  fi
  cmake --build "$dir" -j "$jobs" >/dev/null
  echo "without GoogleTest: kavrel configured with the tests off and built"
}

# The README's quick start, as it stands there, in a copy of the tree: it
# builds the program alone (no test or benchmark target) and its round trip
# of the README succeeds.
check_quick_start() {
  local root command
  root=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-quick-start-XXXXXX")
  # shellcheck disable=SC2064  # the directory is known now
  trap "rm -rf '$root'" RETURN
  command=$(awk '/^## Quick start/ { on = 1 } on && /^cmake -S/ { print; exit }' README.md)
  [[ $command == *"./build/kavrel -d README.md.kavrel out"* ]] || {
    echo "the README's quick start command was not found" >&2
    return 1
  }
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$root"
  (cd "$root" && bash -c "${command//-j /-j $jobs }" >/dev/null) || {
    echo "the README's quick start failed" >&2
    return 1
  }
  if cmake --build "$root/build" --target help | grep -qE 'kavrel_(tests|bench)'; then
    echo "the README's quick start built test or benchmark targets" >&2
    return 1
  fi
  echo "the README's quick start built kavrel alone and round-tripped the README"
}

# Fails when the compile command of a consumer's source file carries any of
# kavrel's own flags (warnings, SIMD, sanitizers) or reaches its internal
# headers. The file must be in the build's compile_commands.json.
check_consumer_flags() {  # build-dir, source file, what
  python3 - "$1/compile_commands.json" "$(realpath "$2")" "$3" "$(pwd)/src" <<'PY'
import json, shlex, sys
commands, source, what, internal = sys.argv[1:5]
entries = [e for e in json.load(open(commands)) if e["file"] == source]
if not entries:
    sys.exit("%s: no compile command for %s" % (what, source))
words = shlex.split(entries[0]["command"])
leaked = [w for w in words if w in ("-Wall", "-Wextra") or w.startswith(("-fsanitize", "-msse", "-mavx"))
          or w.rstrip("/") in ("-I" + internal, internal)]
if leaked:
    sys.exit("%s: kavrel's own flags reach a consumer: %s" % (what, " ".join(leaked)))
PY
}

# Included in a parent project with add_subdirectory (here with the
# sanitizers on, which instrument kavrel's own targets), kavrel hands the
# parent's targets its public headers and none of its own flags.
check_parent_project() {
  local root
  root=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-parent-XXXXXX")
  # shellcheck disable=SC2064  # the directory is known now
  trap "rm -rf '$root'" RETURN
  cat >"$root/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(parent LANGUAGES CXX)
add_subdirectory("$(pwd)" kavrel)
add_executable(archive_tree "$(pwd)/examples/archive_tree.cpp")
target_link_libraries(archive_tree PRIVATE kavrel::kavrel)
EOF
  cmake -S "$root" -B "$root/build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKAVREL_SANITIZE=ON >/dev/null
  check_consumer_flags "$root/build" examples/archive_tree.cpp "add_subdirectory" || return 1
  echo "parent project: kavrel::kavrel gives its headers and none of kavrel's flags"
}

# Installs the release build into a temporary prefix and builds the example
# program against it, once through the CMake package and once through
# pkg-config (as C++17, which the public headers promise); each build
# compresses, lists and extracts a directory tree and checks the result.
# The headers installed are the public ones alone, and each compiles on its
# own; the man page's way of listing an archive on a POSIX system lists the
# example's archive.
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
  # The man page names the version the package carries.
  local version
  version=$(sed -n 's/^#define KAVREL_VERSION_STRING "\(.*\)"$/\1/p' "$root/prefix/include/kavrel/version.h")
  grep -q "^\.TH KAVREL 1 .* \"kavrel $version\"" doc/kavrel.1 ||
    { echo "doc/kavrel.1: the .TH line does not name kavrel $version" >&2; return 1; }
  local installed expected header
  installed=$(cd "$root/prefix/include" && find . -type f | LC_ALL=C sort)
  expected=$( (cd include && find . -name '*.h' && echo ./kavrel/version.h) | LC_ALL=C sort)
  if [ "$installed" != "$expected" ]; then
    echo "install: the headers installed are not the public ones:" "$installed" >&2
    return 1
  fi
  for header in $installed; do
    echo "#include <${header#./}>" |
      c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$root/prefix/include" -x c++ - ||
      { echo "install: ${header#./} does not compile on its own" >&2; return 1; }
  done
  cmake -S examples -B "$root/cmake-build" -DCMAKE_PREFIX_PATH="$root/prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  check_consumer_flags "$root/cmake-build" examples/archive_tree.cpp "find_package" || return 1
  cmake --build "$root/cmake-build" >/dev/null
  "$root/cmake-build/archive_tree" "$root/through-cmake" >/dev/null
  local flags
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kavrel)
  # shellcheck disable=SC2086  # the flags are words
  c++ -std=c++17 -Wall -Wextra -Werror -o "$root/archive_tree" examples/archive_tree.cpp $flags
  "$root/archive_tree" "$root/through-pkg-config" >/dev/null
  echo "installed package: the example built through the CMake package and pkg-config, and ran"

  # The man page's command, its roff escapes undone, on the example's
  # archive: one "size TAB name" line per stored file.
  local command listing
  command=$(grep '^\.B LC_ALL=C awk' doc/kavrel.1 | sed -e 's/^\.B //' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' -e 's/\\-/-/g')
  listing=$(cd "$root/through-cmake" && bash -c "${command//backup.kavrel/tree.kavrel}")
  expected=$(cd "$root/through-cmake" && find tree -type f | LC_ALL=C sort | while IFS= read -r f; do
    printf '%s\t%s\n' "$(stat -c %s "$f")" "$f"
  done)
  if [ -z "$command" ] || [ "$listing" != "$expected" ]; then
    printf 'doc/kavrel.1: listing with "%s" gives\n%s\ninstead of\n%s\n' "$command" "$listing" "$expected" >&2
    return 1
  fi
  echo "man page: its listing command lists the example's archive"
}

# A shared build (-DBUILD_SHARED_LIBS=ON) installs libkavrel.so.<major> with
# that soname, exporting kavrel's public API and nothing of its internals;
# the example builds against the installed shared library through the CMake
# package and through pkg-config, and runs.
check_shared_library() {
  local dir=build/shared root
  root=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-shared-XXXXXX")
  # shellcheck disable=SC2064  # the directory is known now
  trap "rm -rf '$root'" RETURN
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DKAVREL_BUILD_TESTS=OFF \
    -DKAVREL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  cmake --install "$dir" --prefix "$root/prefix" >/dev/null
  local major lib
  major=$(sed -n 's/^#define KAVREL_VERSION_MAJOR \(.*\)$/\1/p' "$dir/include/kavrel/version.h")
  lib=$(find "$root/prefix" -name "libkavrel.so.$major" | head -n 1)
  [ -n "$lib" ] || { echo "shared build: libkavrel.so.$major not installed" >&2; return 1; }
  readelf -d "$lib" | grep -q "(SONAME).*\[libkavrel.so.$major\]" ||
    { echo "shared build: $lib has no soname libkavrel.so.$major" >&2; return 1; }
  local public leaked
  public='kavrel::(compress|compress_to_bytes|extract|extract_bytes|test_archive|test_archive_bytes|list|list_bytes'
  public+='|version|estimate_memory|outcome_name|shown_name|Result::kind_name|FileList::operator\[\]'
  public+='|(Observer|Source|Sink|FileSink|SourceError|SinkError)(::~[A-Za-z]+)?)(\[abi:[a-z0-9]+\])?(\(|$)'
  leaked=$(nm -DC --defined-only "$lib" | cut -c 20- | grep 'kavrel::' |
    sed -e 's/^typeinfo name for //' -e 's/^typeinfo for //' -e 's/^vtable for //' | grep -Ev "^$public" || true)
  if [ -n "$leaked" ]; then
    printf 'shared build: internal names exported:\n%s\n' "$leaked" >&2
    return 1
  fi
  cmake -S examples -B "$root/cmake-build" -DCMAKE_PREFIX_PATH="$root/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/cmake-build" >/dev/null
  ldd "$root/cmake-build/archive_tree" | grep -q "libkavrel.so.$major => $root/prefix" ||
    { echo "shared build: the example does not use the installed shared library" >&2; return 1; }
  "$root/cmake-build/archive_tree" "$root/through-cmake" >/dev/null
  local libdir flags
  libdir=$(dirname "$lib")
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kavrel)
  # shellcheck disable=SC2086  # the flags are words
  c++ -std=c++17 -Wall -Wextra -Werror -o "$root/archive_tree" examples/archive_tree.cpp $flags
  LD_LIBRARY_PATH="$libdir" "$root/archive_tree" "$root/through-pkg-config" >/dev/null
  echo "shared library: libkavrel.so.$major exports the public API alone; the example built against it and ran"
}

# A build with the scalar kernels alone (as on a CPU or with a compiler
# without SSE2/AVX2) offers no other set and writes the golden archives.
check_scalar_build() {
  local dir=build/scalar
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKAVREL_REQUIRE_TESTS=ON -DKAVREL_X86_SIMD=OFF \
    -DKAVREL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure --no-tests=error \
    -R 'BlenderKernelsTest\.|BlenderTest\.|GoldenArchiveTest\.|GoldenKernelSetTest\.|ArchiveDigestTest\.'
}

check_configure_without_gtest
check_quick_start
check_parent_project
tools/check_includes.sh
# The sources keep the style of .clang-format and pass the checks of
# .clang-tidy (whose run compiles every source once more, on all cores);
# each script's failure says how to put things right.
bash tools/format.sh --check
bash tools/tidy.sh -j "$jobs"
# Warnings fail the release build.
run_suite build/release -DCMAKE_BUILD_TYPE=Release -DKAVREL_WERROR=ON
check_installed_package build/release
check_shared_library
check_scalar_build
# ThreadSanitizer: runs in threads of one process share nothing. Only the
# library's tests (the thread test among them) run here: the rest of the
# suite is single-threaded and already runs under the other sanitizers.
run_thread_sanitizer() {
  local dir=build/thread-sanitize
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_REQUIRE_TESTS=ON -DKAVREL_THREAD_SANITIZER=ON \
    -DKAVREL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target kavrel_tests
  TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure \
    --no-tests=error -R '^Library'
}
run_thread_sanitizer
run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_SANITIZE=ON -DKAVREL_BUILD_BENCH=OFF
