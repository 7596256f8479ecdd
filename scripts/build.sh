#!/usr/bin/env bash
# Installs what is missing, then builds the firmware image and the host tools and tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake --preset firmware >/dev/null
cmake --build --preset firmware -j "$jobs"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
