#!/usr/bin/env bash
# Installs what is missing, then builds the firmware image and the host tools and tests.
# CPBOOT_JOBS (else CMAKE_BUILD_PARALLEL_LEVEL), when set, is the number of jobs (else one per
# processor).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${CPBOOT_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
cmake --preset firmware >/dev/null
cmake --build --preset firmware -j "$jobs"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
