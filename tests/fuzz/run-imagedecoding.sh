#!/usr/bin/env bash
# The decoding core's fuzzer, seeded with small sound images and the kept
# findings: run-imagedecoding.sh [SECONDS] (600).
exec "$(dirname "${BASH_SOURCE[0]}")/run-fuzzer.sh" fuzz_imagedecoding program:imagedecoding_seeds "${1:-600}"
