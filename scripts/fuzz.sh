#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers) and runs each
# briefly on its seed corpus (fuzz/corpus/<name>/, created by the fuzzers' seeds).
#   scripts/fuzz.sh [seconds-per-target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/deps.sh test
dir=build/fuzz
cmake -S . -B "$dir" -G Ninja -DZOR_WARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DZOR_SANITIZE=ON -DZOR_BUILD_FUZZ=ON -DZOR_BUILD_TESTS=OFF -DZOR_BUILD_GUI=OFF -DZOR_DEMO_KEYS=ON
targets=$(cd fuzz && ls fuzz_*.cpp 2>/dev/null | sed 's/\.cpp$//')
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
cmake --build "$dir" -j "$(nproc)" --target $targets
export ASAN_OPTIONS=detect_leaks=1
for t in $targets; do
  work="$dir/corpus-$t"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
  echo "== $t for ${seconds}s"
  # An input that runs longer than the timeout or takes more memory than the limits is a
  # finding like a crash: slow and memory-hungry inputs must not pass unnoticed.
  "$dir/fuzz/$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -print_final_stats=1 "$work" "${seeds[@]}"
done
