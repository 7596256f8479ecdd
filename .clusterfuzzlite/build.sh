#!/bin/bash -eu
# Builds every fuzz target of fuzz/ as OSS-Fuzz and ClusterFuzzLite build them: with $CXX,
# $CXXFLAGS (their sanitizer and coverage flags) and $LIB_FUZZING_ENGINE, into $OUT, each with
# the module's image beside it (the targets load it from there), its dictionary and, where Debian's
# OVMF image is installed, a seed corpus of its volumes. $WORK (else a directory under build/)
# holds the build. .clusterfuzzlite/check.sh runs it outside a container.
set -euo pipefail
# The services run it as $SRC/build.sh from the source tree (the Dockerfile's WORKDIR); run from
# elsewhere, it goes to the tree it lies in.
[ -f fuzz/fv_fuzz.cpp ] || cd "$(dirname "$0")/.."
src=$PWD
work=${WORK:-$src/build/oss-fuzz}/cpboot
jobs=$(($(nproc) < 6 ? $(nproc) : 6))
targets=(scenario_parser_fuzz image_loader_fuzz differential_fuzz fv_fuzz)

# The IA-32 image is firmware: its own toolchain, none of the sanitizer flags. The test command
# (scripts/test.sh) has built it already and runs tests that read it meanwhile: it sets
# CPBOOT_FIRMWARE_BUILT=1, so that no second build rewrites the images under those tests.
if [ "${CPBOOT_FIRMWARE_BUILT:-0}" != 1 ]; then
  env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS cmake --preset firmware >/dev/null
  env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS cmake --build --preset firmware -j "$jobs"
fi

# The host libraries and the targets: the services' flags, and NDEBUG as every build of the tools
# has it (toml++ asserts on some hostile input when it is missing); no build type adds flags.
cmake -S "$src" -B "$work/host" -G Ninja -DCMAKE_BUILD_TYPE= \
  -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$CXXFLAGS -DNDEBUG" \
  -DCPBOOT_SANITIZE=OFF -DCPBOOT_FUZZ=ON -DCPBOOT_FUZZING_ENGINE="$LIB_FUZZING_ENGINE" \
  -DCPBOOT_BIN_DIR="$work/bin" >/dev/null
cmake --build "$work/host" -j "$jobs" --target "${targets[@]}" fv_seeds

for t in "${targets[@]}"; do
  cp "$work/bin/fuzz/$t" "$OUT/"
done
cp build/bin/CoprocessorBootPei.efi "$OUT/"
cp fuzz/scenario.dict "$OUT/scenario_parser_fuzz.dict"
cp fuzz/scenario.dict "$OUT/differential_fuzz.dict"
cp fuzz/fv.dict "$OUT/fv_fuzz.dict"
printf '[libfuzzer]\nmax_len = 4096\n' >"$OUT/scenario_parser_fuzz.options"
printf '[libfuzzer]\nmax_len = 4096\ndetect_leaks = 0\n' >"$OUT/differential_fuzz.options"
printf '[libfuzzer]\nmax_len = 65536\n' >"$OUT/image_loader_fuzz.options"
printf '[libfuzzer]\nmax_len = 1048576\n' >"$OUT/fv_fuzz.options"

# Seed corpora, as scripts/fuzz.sh seeds its runs.
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
mkdir "$seeds/scenarios"
for f in scenarios/*.toml bench/*.toml tests/vp/scenario/bad/*.toml; do
  cp "$f" "$seeds/scenarios/${f//\//_}" # named by their path: scenarios/ and bench/ share names
done
zip -qj "$OUT/scenario_parser_fuzz_seed_corpus.zip" "$seeds"/scenarios/*
zip -qj "$OUT/differential_fuzz_seed_corpus.zip" scenarios/*.toml
zip -qj "$OUT/image_loader_fuzz_seed_corpus.zip" build/bin/CoprocessorBootPei.efi
mkdir "$seeds/fv"
cp build/bin/CoprocessorBootPei.ffs "$seeds/fv/"
ovmf=/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd
if [ -r "$ovmf" ]; then
  "$work/bin/fuzz/fv_seeds" "$seeds/fv" 1048576 "$ovmf"
fi
zip -qj "$OUT/fv_fuzz_seed_corpus.zip" "$seeds"/fv/*
