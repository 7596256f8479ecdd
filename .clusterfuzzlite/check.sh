#!/usr/bin/env bash
# Runs .clusterfuzzlite/build.sh as ClusterFuzzLite and OSS-Fuzz run it (their compiler and
# variables, libFuzzer with AddressSanitizer), without a container: into a temporary $OUT, then
# each target built there for one second, side by side. Any failure fails it. Its build tree,
# $WORK, is build/oss-fuzz-check (kept between runs, so a run builds only what changed; the
# services' flags differ from every preset's, so nothing there is built by another build), its
# compiles through ccache when that is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
work=$PWD/build/oss-fuzz-check
mkdir -p "$tmp/out" "$work"
if command -v ccache >/dev/null; then export CMAKE_CXX_COMPILER_LAUNCHER=ccache; fi
flags="-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address"
flags+=" -fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link"
env CC=clang CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags" \
  LIB_FUZZING_ENGINE=-fsanitize=fuzzer OUT="$tmp/out" WORK="$work" SRC="$PWD/.." \
  bash .clusterfuzzlite/build.sh
count=0 pids=() names=()
for t in "$tmp"/out/*_fuzz; do
  mkdir -p "$tmp/corpus/${t##*/}"
  (cd "$tmp/out" && "$t" -max_total_time=1 -rss_limit_mb=2560 "$tmp/corpus/${t##*/}" \
    >"$tmp/${t##*/}.log" 2>&1) &
  pids+=($!) names+=("${t##*/}")
  count=$((count + 1))
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { cat "$tmp/${names[$i]}.log" >&2; echo "FAIL: ${names[$i]}" >&2; exit 1; }
done
for z in "$tmp"/out/*_seed_corpus.zip; do
  unzip -tq "$z" >/dev/null || { echo "FAIL: ${z##*/} is not a good archive" >&2; exit 1; }
done
[ "$count" -eq 4 ] || { echo "FAIL: build.sh made $count fuzz targets, not 4" >&2; exit 1; }
echo "clusterfuzzlite: build.sh made $count targets, each ran for a second"
