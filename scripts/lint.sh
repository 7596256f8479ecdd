#!/usr/bin/env bash
# Every C++ source formatted as .clang-format says; then clang-tidy with the repository's
# .clang-tidy over the sources of module/, vp/, fv/, pecoff/, imagetool/, fuzz/ and hostio/, as
# the sanitizer build (clang, preset `asan`) compiles them; any finding fails. Needs that build's
# compile_commands.json (scripts/test.sh configures it first).
set -euo pipefail
cd "$(dirname "$0")/.."
unformatted=$(git ls-files '*.cpp' '*.h' | while read -r f; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"
done)
if [ -n "$unformatted" ]; then
  echo "clang-format: not formatted (run clang-format -i on them):" $unformatted >&2
  exit 1
fi
db=build/asan
[ -f $db/compile_commands.json ] || cmake --preset asan >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! run-clang-tidy -p $db -quiet -j "$(nproc)" "$PWD/(module|vp|fv|pecoff|imagetool|fuzz|hostio)/" >"$log" 2>&1 ||
   grep -qE '(warning|error):' "$log"; then
  grep -E -A3 '(warning|error):' "$log" | head -100
  echo "clang-tidy: findings (above)" >&2
  exit 1
fi
echo "clang-tidy: no findings"
