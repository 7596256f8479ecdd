# Post-build check of the firmware images: prints their sizes and fails the build when the PE32
# image is not an XIP-ready IA-32 PE32 file, holds writable data other than EcamBaseCache, or when
# either image exceeds its byte budget.
#   IMAGE  the PE32 image        MAP  the linker's map of it (section-relative addresses hold)
#   TE     its TE form           PE32_BUDGET, TE_BUDGET  the budgets in bytes on disk
# The objects are LLVM bitcode (the image is linked with link-time optimisation), which does not
# tell constant from writable data; the linked image and its map do.
cmake_minimum_required(VERSION 3.25)
find_program(READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)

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
if(HDR MATCHES "Name: \\.bss")
  message(FATAL_ERROR "${IMAGE}: the image has zero-initialised data")
endif()

# Section sizes, for the record; the numbers of the writable sections, for the map below.
string(REGEX MATCHALL "Number: [0-9]+\n *Name: [^ \n]+[^\n]*\n *VirtualSize: 0x[0-9A-Fa-f]+[^}]*}" SECS
       "${HDR}")
message(STATUS "CoprocessorBootPei.efi sections:")
set(WRITABLE_SECTIONS "")
set(WRITABLE_BYTES 0)
foreach(S IN LISTS SECS)
  string(REGEX REPLACE "Number: ([0-9]+)\n *Name: ([^ \n]+).*VirtualSize: (0x[0-9A-Fa-f]+).*" "\\1;\\2;\\3"
         F "${S}")
  list(GET F 0 NUM)
  list(GET F 1 NAME)
  list(GET F 2 VSIZE)
  math(EXPR D "${VSIZE}" OUTPUT_FORMAT DECIMAL)
  message(STATUS "  ${NAME}  ${D} bytes")
  if(S MATCHES "IMAGE_SCN_MEM_WRITE")
    list(APPEND WRITABLE_SECTIONS ${NUM})
    math(EXPR WRITABLE_BYTES "${WRITABLE_BYTES} + ${D}")
  endif()
endforeach()

# The budgets.
file(SIZE ${IMAGE} FSIZE)
file(SIZE ${TE} TSIZE)
file(READ ${TE} TSIG LIMIT 2 HEX)
if(NOT TSIG STREQUAL "565a")
  message(FATAL_ERROR "${TE}: no TE signature")
endif()
message(STATUS "CoprocessorBootPei.efi  ${FSIZE} bytes (budget ${PE32_BUDGET})")
message(STATUS "CoprocessorBootPei.te   ${TSIZE} bytes (budget ${TE_BUDGET})")
if(FSIZE GREATER PE32_BUDGET)
  message(FATAL_ERROR "CoprocessorBootPei.efi is ${FSIZE} bytes, over its budget of ${PE32_BUDGET}")
endif()
if(TSIZE GREATER TE_BUDGET)
  message(FATAL_ERROR "CoprocessorBootPei.te is ${TSIZE} bytes, over its budget of ${TE_BUDGET}")
endif()

# Writable data: the writable sections hold the 4 bytes of EcamBaseCache and no other symbol; no
# static constructors exist.
if(NOT WRITABLE_BYTES EQUAL 4)
  message(FATAL_ERROR "${IMAGE}: ${WRITABLE_BYTES} bytes of writable data, expected 4 (EcamBaseCache)")
endif()
file(STRINGS ${MAP} MAPLINES REGEX "^ +[0-9a-fA-F]+:[0-9a-fA-F]+ +[^ ]+")
foreach(L IN LISTS MAPLINES)
  if(L MATCHES "^ +[0-9a-fA-F]+:[0-9a-fA-F]+ [0-9a-fA-F]+H ")
    continue() # a line of the section table, not a symbol
  endif()
  string(REGEX REPLACE "^ +([0-9a-fA-F]+):[0-9a-fA-F]+ +([^ ]+).*" "\\1;\\2" F "${L}")
  list(GET F 0 SEC)
  list(GET F 1 SYM)
  math(EXPR SEC "0x${SEC}" OUTPUT_FORMAT DECIMAL)
  if(SYM MATCHES "CRT\\$XC|^\\?\\?__E")
    message(FATAL_ERROR "${IMAGE}: the image has a static constructor: ${SYM}")
  endif()
  if(SEC IN_LIST WRITABLE_SECTIONS AND NOT SYM STREQUAL "_EcamBaseCache")
    message(FATAL_ERROR "${IMAGE}: writable data other than EcamBaseCache: ${SYM}")
  endif()
endforeach()
