#!/usr/bin/env bash
# Builds everything and runs every test: the host build's tests; the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer (preset `asan`); a short run of each fuzz
# target; clang-tidy; clang's static analyzer. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --preset host -j "$(nproc)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan -j "$(nproc)"
bash scripts/fuzz.sh "${CPBOOT_FUZZ_SECONDS:-15}" 1
bash .clusterfuzzlite/check.sh # the fuzz targets as OSS-Fuzz and ClusterFuzzLite build them
bash scripts/lint.sh
bash scripts/analyze.sh
