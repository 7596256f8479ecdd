#!/usr/bin/env bash
# Every C++ source formatted as .clang-format says (one clang-format run over all of them); then
# clang-tidy with the repository's .clang-tidy over the sources of the folders in
# scripts/source-folders, as the sanitizer build (clang, preset `asan`) compiles them; any finding
# fails. A unit found clean before, unchanged since (scripts/check-units.py keys it on the
# preprocessed unit, the files it reads, the flags, .clang-tidy and the tool's version), is not
# checked again. Needs that build's compile_commands.json (configured here when missing).
# CPBOOT_JOBS (else CMAKE_BUILD_PARALLEL_LEVEL, else one per processor) is the number of jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CPBOOT_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror >"$log" 2>&1; then
  unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$log" |
    sort -u | tr '\n' ' ')
  if [ -z "$unformatted" ]; then
    cat "$log" >&2 # clang-format failed for another reason
  fi
  echo "clang-format: not formatted (run clang-format -i on them): $unformatted" >&2
  exit 1
fi
echo "clang-format: $(git ls-files '*.cpp' '*.h' | wc -l) files formatted"
[ -f build/asan/compile_commands.json ] || cmake --preset asan >/dev/null
python3 scripts/check-units.py tidy "$jobs" build/asan
