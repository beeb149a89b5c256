#!/usr/bin/env bash
# Builds and runs the whole test suite.
#   scripts/test.sh              normal build (build/test)
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build (build/asan)
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=OFF
dir=build/test
if [ "${1:-}" = "--sanitize" ]; then sanitize=ON; dir=build/asan; fi

scripts/deps.sh test

jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja -DZOR_WARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=$([ $sanitize = ON ] && echo Debug || echo RelWithDebInfo) \
  -DZOR_SANITIZE=$sanitize -DZOR_BUILD_TESTS=ON -DZOR_BUILD_BENCH=OFF -DZOR_DEMO_KEYS=ON -DUpdatePublicKey=
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
