#!/usr/bin/env bash
# Installs what is needed, builds and runs every test through ctest.
#   BUILD_DIR      build folder (default: build, or build-<sanitizer> with ZV_SANITIZE)
#   ZV_SANITIZE    empty, "address" (ASan+UBSan) or "thread" (TSan)
#   CMAKE_BUILD_TYPE  default RelWithDebInfo (debug assertions kept on)
#   JOBS           parallel build and test jobs (default: the number of CPUs)
# Compiler warnings are errors here (ZV_WERROR); a plain cmake build keeps them warnings.
# Extra arguments go to ctest, e.g. scripts/test.sh -L integration
# Tests start and stop their own servers and displays; whatever a test leaves running
# is listed and killed at the end.
# Exit status: 0 all passed, 1 a test failed or none matched, 3 installing dependencies failed,
# 4 configuring failed, 5 building failed, 6 tests passed but left processes running.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."

fail() {
  echo "test.sh: $2" >&2
  exit "$1"
}

bash scripts/install-deps.sh || fail 3 "installing the dependencies failed"

sanitize="${ZV_SANITIZE:-}"
default_dir=build
[ -n "$sanitize" ] && default_dir="build-$sanitize"
build_dir="${BUILD_DIR:-$default_dir}"
jobs="${JOBS:-$(nproc)}"

. scripts/lib/build-options.sh
mapfile -t options < <(zv_build_options "$sanitize")
cmake -S . -B "$build_dir" -G Ninja "${options[@]}" || fail 4 "configuring $build_dir failed"
cmake --build "$build_dir" -j "$jobs" || fail 5 "building $build_dir failed"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Suppressions cover third-party libraries only; see the files for why each is there.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$PWD/scripts/lsan_suppressions.txt"
# There is no accessibility bus here. GTK's bridge to it would look for one in every
# window process and keep (leak) what it set up for the search.
export NO_AT_BRIDGE=1
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}:suppressions=$PWD/scripts/tsan_suppressions.txt"

# Settings files of installed packages (/etc/zevodederi, ~/.config/zevodederi) never change
# what the tests see; the tests that read settings name their own folders.
export ZV_CONFIG_DIRS=""

# Every process the tests start inherits this mark, daemons that leave their parent too.
export ZV_TEST_RUN="$$-$(date +%s%N)"
run_mark="ZV_TEST_RUN=$ZV_TEST_RUN"

# Processes that carry the mark. Read with builtins only, so that the search itself starts
# no marked process.
marked_processes() {
  local dir var
  for dir in /proc/[0-9]*; do
    while IFS= read -r -d '' var; do
      if [ "$var" = "$run_mark" ]; then
        echo "${dir#/proc/}"
        break
      fi
    done 2>/dev/null <"$dir/environ" || true
  done
}

status=0
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs" "$@" || status=1

mapfile -t left < <(marked_processes)
if [ ${#left[@]} -gt 0 ]; then
  echo "test.sh: tests left ${#left[@]} processes running; killing them:" >&2
  for pid in "${left[@]}"; do
    echo "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
  done
  kill -TERM "${left[@]}" 2>/dev/null || true
  sleep 2
  mapfile -t left < <(marked_processes)
  [ ${#left[@]} -gt 0 ] && kill -KILL "${left[@]}" 2>/dev/null || true
  [ "$status" -eq 0 ] && status=6
fi
[ "$status" -eq 1 ] && echo "test.sh: tests failed" >&2
exit "$status"
