# Post-build check of the firmware image: prints its sections and fails the build when the image
# is not an XIP-ready IA-32 PE32 file or holds writable data other than EcamBaseCache.
find_program(READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)
find_program(NM NAMES llvm-nm llvm-nm-14 REQUIRED)

execute_process(COMMAND ${READOBJ} --file-headers --sections ${IMAGE}
  OUTPUT_VARIABLE HDR RESULT_VARIABLE RC)
if(NOT RC EQUAL 0)
  message(FATAL_ERROR "cannot read ${IMAGE}")
endif()

foreach(NEED "Machine: IMAGE_FILE_MACHINE_I386 \\(0x14C\\)" "Magic: 0x10B" "SectionAlignment: 32"
        "FileAlignment: 32" "Name: .reloc")
  if(NOT HDR MATCHES "${NEED}")
    message(FATAL_ERROR "${IMAGE}: expected '${NEED}' in its headers")
  endif()
endforeach()

# Section sizes, for the record.
string(REGEX MATCHALL "Name: [^ \n]+[^\n]*\n[^\n]*VirtualSize: [0-9xA-Fa-f]+" SECS "${HDR}")
message(STATUS "CoprocessorBootPei.efi sections:")
foreach(S IN LISTS SECS)
  string(REGEX REPLACE "Name: ([^ \n]+).*VirtualSize: (0x[0-9A-Fa-f]+)" "\\1 \\2" LINE "${S}")
  string(REGEX MATCH "^[^ ]+" N "${LINE}")
  string(REGEX MATCH "0x[0-9A-Fa-f]+$" V "${LINE}")
  math(EXPR D "${V}" OUTPUT_FORMAT DECIMAL)
  message(STATUS "  ${N}  ${D} bytes")
endforeach()
file(SIZE ${IMAGE} FSIZE)
message(STATUS "  file  ${FSIZE} bytes")

# Writable data: every data or bss symbol of every object must be EcamBaseCache; no static
# constructors may exist.
separate_arguments(OBJS UNIX_COMMAND "${OBJECTS}")
execute_process(COMMAND ${NM} ${OBJS} OUTPUT_VARIABLE SYMS)
string(REGEX MATCHALL "[0-9a-f]+ [DdBb] [^\n]+" WRITABLE "${SYMS}")
foreach(W IN LISTS WRITABLE)
  if(NOT W MATCHES " [DdBb] _EcamBaseCache$")
    message(FATAL_ERROR "writable data other than EcamBaseCache: ${W}")
  endif()
endforeach()
if(HDR MATCHES "Name: \\.bss" OR SYMS MATCHES "CRT\\$XC")
  message(FATAL_ERROR "the image has zero-initialised data or static constructors")
endif()
