#!/usr/bin/env bash
# Regenerates the golden traces: for every scenario file scenarios/NAME.toml, its expected trace
# scenarios/NAME.expected.jsonl, as the emulated target (the IA-32 image) runs it. The tests
# compare every scenario on both targets with these files; run this after a change that is meant
# to change a trace, and review the diff before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >&2
for scenario in scenarios/*.toml; do
  expected=${scenario%.toml}.expected.jsonl
  build/bin/cpboot-vp run "$scenario" --target emulated --format jsonl --out "$expected"
  echo "wrote $expected" >&2
done
