#!/usr/bin/env bash
# The Info dock's content reader's fuzzer, seeded with the decoding core's
# seeds and the sound files of every format's fuzzer: run-photoinfo.sh [SECONDS] (600).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
seeds=$here/../data/fuzz-seeds
exec "$here/run-fuzzer.sh" fuzz_photoinfo program:imagedecoding_seeds "${1:-600}" \
  "$seeds/fuzz_heif" "$seeds/fuzz_jxl" "$seeds/fuzz_raw" "$seeds/fuzz_tiff" "$seeds/fuzz_webp"
