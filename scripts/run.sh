#!/usr/bin/env bash
# The main job: builds the product and runs it.
# Until the launcher's windows exist this builds everything and shows the XML tool at work
# on the demo operator list: text to the launcher's binary data form and back.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build/release -G Ninja -DZOR_WARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"

tool=build/release/tools/zorxml
out=build/release/demo
mkdir -p "$out"
echo "== zorxml to-binary assets/demo/operators.xml $out/qd.dat"
"$tool" to-binary assets/demo/operators.xml "$out/qd.dat"
echo "== zorxml stat $out/qd.dat"
"$tool" stat "$out/qd.dat"
echo "== zorxml dump $out/qd.dat"
"$tool" dump "$out/qd.dat"
echo
echo "== zorxml to-text $out/qd.dat"
"$tool" to-text "$out/qd.dat"
