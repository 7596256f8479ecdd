#!/usr/bin/env bash
# Builds everything and runs a scenario, printing its trace on standard output (the build's own
# output goes to standard error).
#
#   scripts/demo.sh [SCENARIO.toml [cpboot-vp run options...]]
#
# SCENARIO is a path from where the script is called (default: the full boot road,
# scenarios/boot-per-pin-gpio.toml); further arguments go to `cpboot-vp run` as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scenario=$root/scenarios/boot-per-pin-gpio.toml
if [ $# -gt 0 ]; then
  scenario=$1
  shift
fi
(cd "$root" && bash scripts/build.sh) >&2
exec "$root/build/bin/cpboot-vp" run "$scenario" "$@"
