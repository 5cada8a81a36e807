#!/usr/bin/env bash
# Builds one libFuzzer target with clang under ASan/UBSan and runs it on a
# corpus seeded from a folder of sound files and the kept findings:
#   run-fuzzer.sh TARGET SEEDS [SECONDS]   (SECONDS 600 by default)
# TARGET is a fuzz_* target of tests/fuzz; SEEDS a folder whose files start the
# corpus (tests/data/fuzz/TARGET, the kept crashing inputs, is added to it).
# New findings land in build-fuzz/findings/TARGET/; keep each one you fix in
# tests/data/fuzz/TARGET/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELUMO_FUZZ_BUILD:-$root/build-fuzz}
target=$1
seeds=$2
seconds=${3:-600}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DVELUMO_FUZZ=ON -DVELUMO_BENCHMARKS=OFF
fi
cmake --build "$build" --target "$target"

corpus=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
cp "$seeds"/* "$corpus"/ 2>/dev/null || true
cp "$root/tests/data/fuzz/$target"/* "$corpus"/ 2>/dev/null || true
cd "$build"
"$build/bin/$target" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$corpus"
