#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when any is missing.
set -euo pipefail

packages=(
  cmake ninja-build pkgconf g++        # host build
  ccache                               # compiler cache of every preset's build (CMakePresets.json)
  clang lld llvm                       # the IA-32 firmware image, and its checks
  libgtest-dev libgmock-dev            # tests
  libunicorn-dev                       # the emulated CPU
  libcapstone-dev                      # decoding the image's code before the emulator translates it
  libtomlplusplus-dev nlohmann-json3-dev libcli11-dev  # scenario files (headers only), traces, command line
  nettle-dev                           # the image's SHA-256 in the text trace's header
  hyperfine                            # bench/speed.sh
  clang-format                         # formatting
  libclang-rt-14-dev                   # the sanitizer and libFuzzer runtimes (preset asan, fuzz/)
  clang-tidy clang-tools python3       # clang-tidy and the static analyzer (lint.sh, analyze.sh)
  gdb                                  # debugging the emulated image (and its test)
  libcairo2-dev fonts-dejavu-core      # cpboot-vp plot: drawing the timeline, its lettering
  gtkwave                              # vcd2fst, the test that GTKWave reads the VCD trace
  liblzma-dev                          # cpboot-fv: LZMA sections of firmware volumes
  qemu-system-x86 ovmf-ia32            # integration test: OVMF's PEI Foundation on QEMU's q35
  uefitool-cli                         # integration test: UEFIExtract reads the produced image
  lcov                                 # genhtml: renders the tracefile of cpboot-vp cover
  zip unzip                            # .clusterfuzzlite: the seed corpora, and their check
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
