# cpboot-image for the firmware build's post-link step. The firmware build is cross-compiled (its
# compiler targets IA-32 PE32), so it builds the tool as a project of its own with the host's
# compiler: the targets of imagetool/CMakeLists.txt, pecoff/ and support/, the same ones the host
# build builds (and the sanitizer build, clang-tidy and the analyzer check). The sub-build runs on
# every build of the firmware and relinks the tool only when a source changed; the images depend
# on the tool's file, so they are made again only then.
include(ExternalProject)
find_program(CPBOOT_HOST_CXX NAMES g++ c++ REQUIRED)
set(CPBOOT_IMAGE_TOOL_DIR ${CMAKE_BINARY_DIR}/imagetool)
set(CPBOOT_IMAGE_TOOL ${CPBOOT_IMAGE_TOOL_DIR}/bin/cpboot-image)
ExternalProject_Add(cpboot_image_host
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/imagetool/standalone
  BINARY_DIR ${CPBOOT_IMAGE_TOOL_DIR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${CPBOOT_HOST_CXX} -DCMAKE_BUILD_TYPE=Release
             -DCPBOOT_BIN_DIR=${CPBOOT_IMAGE_TOOL_DIR}/bin
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CPBOOT_IMAGE_TOOL})
