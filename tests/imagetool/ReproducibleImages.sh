#!/usr/bin/env bash
# Reproducible images: the sources built again in a directory of another name (the firmware
# build, which makes the images and the firmware files) give byte-identical PE32, TE, FFS and
# dependency-expression files, every one the second build makes, and no such file holds the path
# of either tree. (The debug image may hold its paths; it is not compared.)
set -u
src=$1
bin=$2
copy=$(mktemp -d "${TMPDIR:-/tmp}/cpboot-again.XXXXXX")
trap 'rm -rf "$copy"' EXIT
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf - || exit 1
if ! (cd "$copy" && cmake --preset firmware >/dev/null && cmake --build --preset firmware -j 4) \
     >"$copy/build.log" 2>&1; then
  tail -20 "$copy/build.log"
  echo "FAIL the second build failed"
  exit 1
fi
fails=0
files=$(cd "$copy/build/bin" && find . -type f \( -name '*.efi' -o -name '*.te' -o -name '*.ffs' \
  -o -name '*.depex' \) ! -name '*-debug.efi' | sort)
for f in CoprocessorBootPei.efi CoprocessorBootPei.te CoprocessorBootPei.ffs; do
  if ! printf '%s\n' "$files" | grep -qx "./$f"; then
    echo "FAIL the second build made no $f"
    fails=$((fails + 1))
  fi
done
for f in $files; do
  if ! cmp "$bin/$f" "$copy/build/bin/$f"; then
    echo "FAIL $f differs between the build in $src and the one in $copy"
    fails=$((fails + 1))
  fi
  for tree in "$src" "$copy"; do
    if grep -qaF "$tree" "$bin/$f" "$copy/build/bin/$f"; then
      echo "FAIL $f holds the path $tree"
      fails=$((fails + 1))
    fi
  done
done
echo "$(printf "%s\n" $files | wc -l) files compared, $fails failed"
[ "$fails" -eq 0 ]
