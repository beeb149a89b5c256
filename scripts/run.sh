#!/usr/bin/env bash
# The main job: builds the product and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
echo "built into build/release"
