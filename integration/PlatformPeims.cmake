# The platform PEIMs of the firmware build, written in C as an integrator writes them, against the
# public headers of module/include: the MM7 keeper (shipped) and the integration test's consumer.
# Included by the top-level CMakeLists.txt once C is enabled. The target is named here: the
# toolchain file gives it to C++ only.
set(CPBOOT_PEIM_C_FLAGS
  --target=i686-pc-windows-msvc -std=c99 -pedantic -Wall -Wextra -Werror -ffreestanding -fno-builtin -fno-stack-protector
  -Os -mmmx -mno-sse -fno-asynchronous-unwind-tables -fno-unwind-tables -nostdlib
  -fno-zero-initialized-in-bss)
# Header dependencies for C, as the toolchain file sets them for C++.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
add_subdirectory(${CMAKE_SOURCE_DIR}/integration/mm7keeper)
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/integration/consumer)
