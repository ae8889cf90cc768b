#!/usr/bin/env bash
# Builds the sanitizer preset (address and undefined-behaviour sanitizers, leak detection on)
# with warnings as errors, and runs the whole test suite in it. Any sanitizer report fails the
# test that caused it. Prints the time of the build and of the suite.
#
#   scripts/sanitize.sh [CTEST_ARGS...]
#
# The tree is $QUIL_ASAN_BUILD_DIR (default build/asan). Run scripts/setup.sh first on a
# fresh machine (it installs the packages).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUIL_ASAN_BUILD_DIR:-$root/build/asan}
cd "$root"
if [[ ! -f $build/build.ninja ]]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake --preset asan -B "$build" -DQUIL_WERROR=ON -DQUIL_BUILD_BENCHMARKS=OFF "${launcher[@]}"
fi
# Each step reports its wall time and the processor time of what it ran (user, system): on a
# busy machine the second is the better guide to a dedicated one.
step() {
  local label=$1 start=$SECONDS status=0
  shift
  # `times` must run in the subshell itself (not in a pipe) to see what the subshell ran.
  ( "$@"; rc=$?; times >"$build/.times"; echo "sanitize.sh: $label processor time (user, system): $(tail -1 "$build/.times")" >&2
    exit $rc ) || status=$?
  echo "sanitize.sh: $label $((SECONDS - start)) s" >&2
  return $status
}
step build cmake --build "$build"
# Undefined behaviour stops the process (the default only prints); leaks are checked at exit.
# The leak check does not follow the runtime into dynamically loaded libraries' thread-local
# blocks: GCC 12's runtime can take such a block (the OpenGL driver's) for one of an old C
# library's layout, read a bogus range from it, and crash at exit after every test passed.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0
step suite ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
