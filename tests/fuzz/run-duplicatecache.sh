#!/usr/bin/env bash
# The signature cache fuzzer, seeded with sound payloads: run-duplicatecache.sh [SECONDS] (600).
exec "$(dirname "${BASH_SOURCE[0]}")/run-fuzzer.sh" fuzz_duplicatecache program:duplicatecache_seeds "${1:-600}"
