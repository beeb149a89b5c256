#!/usr/bin/env bash
# Builds and runs the whole test suite.
#   scripts/test.sh              normal build (build/test)
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build (build/asan)
#   scripts/test.sh --tsan       ThreadSanitizer build of the thread-heavy units (the
#                                dispatcher, the downloads, the update controller) and
#                                their tests only (build/tsan); no GUI
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=OFF
dir=build/test
if [ "${1:-}" = "--sanitize" ]; then sanitize=ON; dir=build/asan; fi

scripts/deps.sh test

jobs=$(nproc)

if [ "${1:-}" = "--tsan" ]; then
  dir=build/tsan
  cmake -S . -B "$dir" -G Ninja -DZOR_WARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOR_TSAN=ON -DZOR_BUILD_TESTS=ON -DZOR_BUILD_BENCH=OFF -DZOR_DEMO_KEYS=ON -DUpdatePublicKey=
  # The test programs of those units, each run whole in its own build folder.
  tests=(tests/platform/zor_dispatch_tests tests/launcher/net/net_tests tests/launcher/zor_launcher_core_tests)
  cmake --build "$dir" -j "$jobs" --target $(for t in "${tests[@]}"; do basename "$t"; done)
  # GLib is not instrumented; the suppressions say what that hides.
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
  for t in "${tests[@]}"; do
    echo "== $t"
    (cd "$dir/$(dirname "$t")" && "./$(basename "$t")")
  done
  exit 0
fi

cmake -S . -B "$dir" -G Ninja -DZOR_WARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=$([ $sanitize = ON ] && echo Debug || echo RelWithDebInfo) \
  -DZOR_SANITIZE=$sanitize -DZOR_BUILD_TESTS=ON -DZOR_BUILD_BENCH=OFF -DZOR_DEMO_KEYS=ON -DUpdatePublicKey=
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
