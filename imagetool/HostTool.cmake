# cpboot-image, the post-link tool of the firmware image, built for the machine that runs the
# build. The firmware build is cross-compiled (its compiler targets IA-32 PE32), so the tool is
# compiled here by a plain call of the host's C++ compiler rather than as a target of this build,
# with the PE32/TE reader of pecoff/ and the output file of hostio/ compiled in.
find_program(CPBOOT_HOST_CXX NAMES g++ c++ REQUIRED)
set(CPBOOT_IMAGE_TOOL ${CPBOOT_BIN_DIR}/cpboot-image)
set(CPBOOT_IMAGE_TOOL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../pecoff/ImageHeaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../pecoff/Relocations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../hostio/OutputFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CompactHeaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TeImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CpbootImageMain.cpp)
file(GLOB CPBOOT_IMAGE_TOOL_HEADERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.h
  ${CMAKE_CURRENT_LIST_DIR}/../pecoff/*.h ${CMAKE_CURRENT_LIST_DIR}/../hostio/*.h)
add_custom_command(OUTPUT ${CPBOOT_IMAGE_TOOL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CPBOOT_BIN_DIR}
  COMMAND ${CPBOOT_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -Werror -I${CMAKE_CURRENT_LIST_DIR}/..
          ${CPBOOT_IMAGE_TOOL_SOURCES}
          -o ${CPBOOT_IMAGE_TOOL}
  DEPENDS ${CPBOOT_IMAGE_TOOL_SOURCES} ${CPBOOT_IMAGE_TOOL_HEADERS}
  COMMENT "Building the host tool cpboot-image"
  VERBATIM)
