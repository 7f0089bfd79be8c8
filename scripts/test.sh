#!/usr/bin/env bash
# Installs what is needed, builds and runs every test through ctest.
#   BUILD_DIR      build folder (default: build, or build-<sanitizer> with ZV_SANITIZE)
#   ZV_SANITIZE    empty, "address" (ASan+UBSan) or "thread" (TSan)
#   CMAKE_BUILD_TYPE  default RelWithDebInfo (debug assertions kept on)
#   JOBS           parallel build and test jobs (default: the number of CPUs)
# Extra arguments go to ctest, e.g. scripts/test.sh -L integration
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

sanitize="${ZV_SANITIZE:-}"
default_dir=build
[ -n "$sanitize" ] && default_dir="build-$sanitize"
build_dir="${BUILD_DIR:-$default_dir}"
jobs="${JOBS:-$(nproc)}"

cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DZV_SANITIZE="$sanitize" \
  -DZV_DCHECK_ALWAYS_ON=ON
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Suppressions cover third-party libraries only; see the file for why each is there.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}:suppressions=$PWD/scripts/tsan_suppressions.txt"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
