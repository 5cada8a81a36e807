#!/usr/bin/env bash
# Builds the EXIF orientation fuzzer with clang, seeds it with sound segments
# and the kept findings, and runs it: run-exiforientation.sh [SECONDS] (600).
# New findings land in build-fuzz/findings/; keep each one in tests/data/exif/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELUMO_FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-600}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DVELUMO_FUZZ=ON -DVELUMO_BENCHMARKS=OFF
fi
cmake --build "$build" --target fuzz_exiforientation exif_seeds

corpus=$build/corpus
mkdir -p "$corpus" "$build/findings"
"$build/bin/exif_seeds" "$corpus"
cp "$root"/tests/data/exif/* "$corpus"/ 2>/dev/null || true
cd "$build"
"$build/bin/fuzz_exiforientation" -max_total_time="$seconds" -max_len=65600 \
  -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$build/findings/" "$corpus"
