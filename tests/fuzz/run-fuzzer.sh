#!/usr/bin/env bash
# Builds one libFuzzer target with clang under ASan/UBSan and runs it on a
# corpus seeded from sound files and the kept findings:
#   run-fuzzer.sh TARGET SEEDS [SECONDS] [SEEDS...]   (SECONDS 600 by default)
# TARGET is a fuzz_* target of tests/fuzz. Each SEEDS is a folder whose files
# start the corpus, or program:NAME for a seed program of tests/fuzz that
# writes them (built and run first); tests/data/fuzz/TARGET, the kept crashing
# inputs, is added. New findings land in build-fuzz/findings/TARGET/; keep
# each one you fix in tests/data/fuzz/TARGET/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELUMO_FUZZ_BUILD:-$root/build-fuzz}
target=$1
seedSources=("$2")
seconds=${3:-600}
seedSources+=("${@:4}")
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DVELUMO_FUZZ=ON -DVELUMO_BENCHMARKS=OFF
fi
cmake --build "$build" --target "$target"

corpus=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
for source in "${seedSources[@]}"; do
  case "$source" in
    program:*)
      program=${source#program:}
      cmake --build "$build" --target "$program"
      "$build/bin/$program" "$corpus" ;;
    *)
      # Named after their folder too: seed folders of other targets may
      # hold files of the same names.
      for seed in "$source"/*; do
        [ -f "$seed" ] && cp "$seed" "$corpus/$(basename "$source")-$(basename "$seed")"
      done ;;
  esac
done
cp "$root/tests/data/fuzz/$target"/* "$corpus"/ 2>/dev/null || true
cd "$build"
"$build/bin/$target" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$corpus"
