# IA-32 PE32 firmware image: Debian's clang for the i686 Windows object format, linked by lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_FLAGS_INIT "--target=i686-pc-windows-msvc")
find_program(CPBOOT_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
set(CMAKE_LINKER ${CPBOOT_LLD_LINK})
# Reproducible images: the PE32 TimeDateStamp is 0 instead of the time of the link, so two builds
# of one commit give the same bytes. (/Brepro would make it a hash of the image, but it adds a
# debug directory entry of type REPRO, 28 bytes in .text, that the compact image cannot keep.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "/timestamp:0")

# No runtime library: the compiler checks need a link step that does not exist here.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> <LINK_FLAGS> <OBJECTS> /out:<TARGET>")

# Header dependencies: CMake sets no depfile flags for a clang that targets *-windows-msvc, so
# without this an edited header would leave stale objects in the image.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
