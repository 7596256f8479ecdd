#!/usr/bin/env bash
# clang's static analyzer over every source of the folders in scripts/source-folders: the host
# build as the sanitizer build compiles it (preset `asan`), and the firmware image's sources, IA-32
# backend included, as the firmware build compiles them. Any analyzer report fails. A unit found
# clean before, unchanged since (scripts/check-units.py keys it on the preprocessed unit, the files
# it reads, the flags and the compiler's version), is not analyzed again.
# CPBOOT_JOBS (else CMAKE_BUILD_PARALLEL_LEVEL, else one per processor) is the number of jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CPBOOT_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
[ -f build/asan/compile_commands.json ] || cmake --preset asan >/dev/null
[ -f build/firmware/compile_commands.json ] || cmake --preset firmware >/dev/null
python3 scripts/check-units.py analyze "$jobs" build/asan build/firmware
