#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for SECONDS seconds.
#
#   scripts/fuzz.sh [-j JOBS] [SECONDS] [TARGET...]
#
#   -j JOBS   targets run at once (default 4)
#   SECONDS   run time per target (default 30)
#   TARGET    only these targets ("jingle" or "zv_fuzz_jingle"); default all
#
# Each target's corpus is kept in $BUILD_DIR/corpus/<target> between runs; the seeds
# checked in beside the target are read as well. At the end one table shows, per target,
# the inputs run, their rate, the coverage reached (edges), the corpus size and the result.
# A target that fails leaves its reproducer in $BUILD_DIR/crashes/<target>/, and the table
# is followed by the one-line command that replays it. Logs: $BUILD_DIR/logs/<target>.log.
#
# Exit status: 0 all clean, 1 a target failed, 2 bad arguments or build failure.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; }

jobs=4
seconds=30
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    -j) [ $# -ge 2 ] || { echo "fuzz.sh: -j needs a number" >&2; exit 2; }; jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    -*) echo "fuzz.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
    *)
      if [[ "$1" =~ ^[0-9]+$ ]] && [ ${#targets[@]} -eq 0 ] && [ "$seconds" = 30 ]; then
        seconds="$1"
      else
        targets+=("zv_fuzz_${1#zv_fuzz_}")
      fi
      shift ;;
  esac
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: bad job count '$jobs'" >&2; exit 2; }
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: bad number of seconds '$seconds'" >&2; exit 2; }

build_dir="${BUILD_DIR:-build-fuzz}"
[ -n "${ZV_SKIP_DEPS:-}" ] || bash scripts/install-deps.sh
mkdir -p "$build_dir"
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_FUZZ=ON -DZV_SANITIZE=address -DZV_BUILD_BENCHMARKS=OFF -DZV_DCHECK_ALWAYS_ON=ON \
  >"$build_dir/cmake.log" 2>&1 || { cat "$build_dir/cmake.log" >&2; exit 2; }
build_dir="$(cd "$build_dir" && pwd)"

if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build_dir"/fuzz_targets/zv_fuzz_*; do targets+=("$(basename "$f")"); done
fi
for t in "${targets[@]}"; do
  [ -f "$build_dir/fuzz_targets/$t" ] || { echo "fuzz.sh: no fuzz target '$t'" >&2; exit 2; }
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets" >&2; exit 2; }
cmake --build "$build_dir" -j "${BUILD_JOBS:-8}" --target "${targets[@]}" || exit 2

mkdir -p "$build_dir/logs"
run_one() {
  local t="$1" bin seeds
  bin="$(sed -n 1p "$build_dir/fuzz_targets/$t")"
  seeds="$(sed -n 2p "$build_dir/fuzz_targets/$t")"
  local corpus="$build_dir/corpus/$t" crashes="$build_dir/crashes/$t"
  mkdir -p "$corpus" "$crashes"
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  local rc=0
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "${dirs[@]}" >"$build_dir/logs/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$build_dir/logs/$t.rc"
}

echo "fuzzing ${#targets[@]} targets for $seconds s each, $jobs at a time"
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  rm -f "$build_dir/logs/$t.rc"
  run_one "$t" &
  running=$((running + 1))
done
wait || true

status=0
failures=()
printf '%-26s %14s %9s %9s %8s  %s\n' target executions exec/s coverage corpus result
for t in "${targets[@]}"; do
  log="$build_dir/logs/$t.log"
  rc="$(cat "$build_dir/logs/$t.rc" 2>/dev/null || echo 99)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2 || true)"
  corpus="$(find "$build_dir/corpus/$t" -type f | wc -l)"
  result=ok
  if [ "$rc" != 0 ]; then
    status=1
    artifact="$(ls -t "$build_dir/crashes/$t"/* 2>/dev/null | head -n1 || true)"
    case "$(basename "${artifact:-none}")" in
      crash-*) result=crash ;;
      leak-*) result=leak ;;
      timeout-*) result=timeout ;;
      oom-*) result=oom ;;
      slow-unit-*) result=slow ;;
      *) result="failed (exit $rc)" ;;
    esac
    bin="$(sed -n 1p "$build_dir/fuzz_targets/$t")"
    if [ -n "${artifact:-}" ]; then
      failures+=("$t: $result, reproducer $artifact; replay: $bin $artifact")
    else
      failures+=("$t: $result, see $log")
    fi
  fi
  printf '%-26s %14s %9s %9s %8s  %s\n' "$t" "${execs:--}" "${rate:--}" "${cov:--}" "$corpus" "$result"
done
for f in ${failures[@]+"${failures[@]}"}; do echo "$f"; done
exit $status
