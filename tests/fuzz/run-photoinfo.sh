#!/usr/bin/env bash
# Builds the Info dock's content reader's fuzzer with clang, seeds it with the
# sound files of every format's fuzzer and the decoding core's seeds, and runs
# it: run-photoinfo.sh [SECONDS] (600). New findings land in
# build-fuzz/findings/fuzz_photoinfo/; keep each one you fix in
# tests/data/fuzz/fuzz_photoinfo/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELUMO_FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-600}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DVELUMO_FUZZ=ON -DVELUMO_BENCHMARKS=OFF
fi
cmake --build "$build" --parallel 4 --target fuzz_photoinfo imagedecoding_seeds
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
QT_QPA_PLATFORM=offscreen "$build/bin/imagedecoding_seeds" "$seeds"
for format in fuzz_heif fuzz_jxl fuzz_raw fuzz_tiff fuzz_webp; do
  for seed in "$root/tests/data/fuzz-seeds/$format"/*; do
    [ -f "$seed" ] && cp "$seed" "$seeds/$format-$(basename "$seed")"
  done
done
QT_QPA_PLATFORM=offscreen "$root/tests/fuzz/run-fuzzer.sh" fuzz_photoinfo "$seeds" "$seconds"
