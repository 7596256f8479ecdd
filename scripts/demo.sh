#!/usr/bin/env bash
# Builds everything and runs the default scenario, printing its trace.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/bin/cpboot-vp run "${1:-scenarios/boot-per-pin-gpio.toml}"
