#!/usr/bin/env bash
# Seeds the signature cache fuzzer with sound payloads and runs it through
# run-fuzzer.sh: run-duplicatecache.sh [SECONDS] (600).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${VELUMO_FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-600}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DVELUMO_FUZZ=ON -DVELUMO_BENCHMARKS=OFF
fi
cmake --build "$build" --target duplicatecache_seeds
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
"$build/bin/duplicatecache_seeds" "$seeds"
"$here/run-fuzzer.sh" fuzz_duplicatecache "$seeds" "$seconds"
