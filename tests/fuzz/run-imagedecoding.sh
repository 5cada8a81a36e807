#!/usr/bin/env bash
# Builds the decoding core's fuzzer with clang, seeds it with small sound
# images and the kept findings, and runs it: run-imagedecoding.sh [SECONDS]
# (600). New findings land in build-fuzz/findings/fuzz_imagedecoding/; keep
# each one you fix in tests/data/fuzz/fuzz_imagedecoding/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELUMO_FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-600}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DVELUMO_FUZZ=ON -DVELUMO_BENCHMARKS=OFF
fi
cmake --build "$build" --parallel 4 --target fuzz_imagedecoding imagedecoding_seeds
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
QT_QPA_PLATFORM=offscreen "$build/bin/imagedecoding_seeds" "$seeds"
QT_QPA_PLATFORM=offscreen "$root/tests/fuzz/run-fuzzer.sh" fuzz_imagedecoding "$seeds" "$seconds"
