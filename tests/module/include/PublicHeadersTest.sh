#!/usr/bin/env bash
# The public headers of module/include in the languages an integrator builds with: a C file that
# includes them and calls all four slots (CallsAllSlots.c) compiles with clang -pedantic -Wall
# -Wextra -Werror as C99 and as C++17, for IA-32 (where the headers check the PI layouts) and for
# the 64-bit host, on the project's Pi/ headers and after a framework's PiPei.h (a stand-in,
# framework/PiPei.h). Every header of module/include, and of its Pi/, also compiles on its own.
set -u
src=$1
here=$(cd "$(dirname "$0")" && pwd)
include=$src/module/include
fails=0
checks=0
compile() { # DESCRIPTION, then the clang arguments
  local what=$1
  shift
  checks=$((checks + 1))
  if ! out=$(clang -fsyntax-only -pedantic -Wall -Wextra -Werror -I "$include" "$@" 2>&1); then
    echo "FAIL: $what"
    echo "$out" | head -20
    fails=$((fails + 1))
  fi
}
for arch in -m32 -m64; do
  for lang in "-x c -std=c99" "-x c++ -std=c++17"; do
    # shellcheck disable=SC2086 # $lang is two words on purpose
    compile "CallsAllSlots.c $arch $lang" $arch $lang "$here/CallsAllSlots.c"
    # shellcheck disable=SC2086
    compile "CallsAllSlots.c $arch $lang after a framework's PiPei.h" $arch $lang \
      -DUSE_FRAMEWORK_HEADERS -I "$here/framework" "$here/CallsAllSlots.c"
  done
done
for header in "$include"/*.h "$include"/Pi/*.h; do
  name=${header#"$include"/}
  for lang in "-x c -std=c99" "-x c++ -std=c++17"; do
    # shellcheck disable=SC2086
    compile "$name alone, $lang" -m32 $lang - <<<"#include \"$name\"
typedef int AfterTheHeader; /* a declaration for the headers that hold macros only */"
  done
done
# Only public headers in module/include: the module's own ones live beside their code.
for internal in Registers.h ModuleGuids.h; do
  checks=$((checks + 1))
  if [ -e "$include/$internal" ]; then
    echo "FAIL: module/include/$internal is internal to the module"
    fails=$((fails + 1))
  fi
done
echo "$checks checks, $fails failures"
[ "$fails" -eq 0 ]
