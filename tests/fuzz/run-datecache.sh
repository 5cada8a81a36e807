#!/usr/bin/env bash
# The date cache fuzzer, seeded with sound payloads: run-datecache.sh [SECONDS] (600).
exec "$(dirname "${BASH_SOURCE[0]}")/run-fuzzer.sh" fuzz_datecache program:datecache_seeds "${1:-600}"
