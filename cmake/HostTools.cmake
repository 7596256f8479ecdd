# cpboot-image for the firmware build's post-link step and cpboot-fv for its firmware files. The
# firmware build is cross-compiled (its compiler targets IA-32 PE32), so it builds the tools as a
# project of its own with the host's compiler (cmake/host-tools/): the targets of
# imagetool/CMakeLists.txt, fv/, pecoff/ and support/, the same ones the host build builds (and the
# sanitizer build, clang-tidy and the analyzer check). The sub-build runs on every build of the
# firmware and relinks a tool only when a source changed; the images and firmware files depend on
# the tools' files, so they are made again only then. The version is the project's: cpboot-fv
# writes it into the version section of a firmware file.
include(ExternalProject)
find_program(CPBOOT_HOST_CXX NAMES g++ c++ REQUIRED)
set(CPBOOT_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(CPBOOT_IMAGE_TOOL ${CPBOOT_HOST_TOOLS_DIR}/bin/cpboot-image)
set(CPBOOT_FV_TOOL ${CPBOOT_HOST_TOOLS_DIR}/bin/cpboot-fv)
ExternalProject_Add(cpboot_host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/host-tools
  BINARY_DIR ${CPBOOT_HOST_TOOLS_DIR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${CPBOOT_HOST_CXX} -DCMAKE_BUILD_TYPE=Release
             -DCPBOOT_BIN_DIR=${CPBOOT_HOST_TOOLS_DIR}/bin -DCPBOOT_VERSION=${PROJECT_VERSION}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CPBOOT_IMAGE_TOOL} ${CPBOOT_FV_TOOL})
