#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS seconds.
#   scripts/fuzz.sh 60
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
build_dir="${BUILD_DIR:-build-fuzz}"
bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_FUZZ=ON -DZV_SANITIZE=address -DZV_BUILD_BENCHMARKS=OFF -DZV_DCHECK_ALWAYS_ON=ON
targets=$(cmake --build "$build_dir" --target help | sed -n 's/^\(zv_fuzz_[a-z0-9_]*\):.*/\1/p' | sort -u)
if [ -z "$targets" ]; then echo "no fuzz targets"; exit 1; fi
cmake --build "$build_dir" -j "$(nproc)" --target $targets
status=0
for t in $targets; do
  corpus="$build_dir/corpus/$t"
  mkdir -p "$corpus"
  echo "== $t ($seconds s)"
  bin=$(find "$build_dir" -type f -name "$t" -perm -u+x | head -n 1)
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 "$corpus" || status=1
done
exit $status
