# CoprocessorBootPei.ffs, the module's firmware file, made by cpboot-fv (cmake/HostTools.cmake)
# from the image that CPBOOT_FFS_IMAGE names, and CoprocessorBootPei.depex, for a platform build
# that makes the firmware file itself from the binary module (packaging/): the very bytes of the
# firmware file's dependency expression section. Included by module/CMakeLists.txt in the firmware
# build, after the rule that makes the images.
set(CPBOOT_FFS_IMAGE TE CACHE STRING "Image section of CoprocessorBootPei.ffs: TE or PE32")
set_property(CACHE CPBOOT_FFS_IMAGE PROPERTY STRINGS TE PE32)
if(CPBOOT_FFS_IMAGE STREQUAL "TE")
  set(CPBOOT_FFS_IMAGE_OPTION --te ${CPBOOT_BIN_DIR}/CoprocessorBootPei.te)
  set(CPBOOT_FFS_IMAGE_FILE ${CPBOOT_BIN_DIR}/CoprocessorBootPei.te)
else()
  set(CPBOOT_FFS_IMAGE_OPTION --pe32 ${CPBOOT_BIN_DIR}/CoprocessorBootPei.efi)
  set(CPBOOT_FFS_IMAGE_FILE ${CPBOOT_BIN_DIR}/CoprocessorBootPei.efi)
endif()
message(STATUS "CoprocessorBootPei.ffs holds the ${CPBOOT_FFS_IMAGE} image")
# The host build's release reads the choice from here (packaging/): it checks the firmware file's
# image against the .inf's.
file(CONFIGURE OUTPUT ${CPBOOT_BIN_DIR}/FirmwareFiles.cmake @ONLY CONTENT
  "# The firmware build's choices for its firmware files (module/FirmwareFile.cmake).
set(CPBOOT_FFS_IMAGE @CPBOOT_FFS_IMAGE@)
")

add_custom_command(OUTPUT ${CPBOOT_BIN_DIR}/CoprocessorBootPei.ffs
  COMMAND ${CPBOOT_FV_TOOL} ffs ${CPBOOT_FFS_IMAGE_OPTION} --guid ${CPBOOT_MODULE_FILE_GUID}
          --ui CoprocessorBootPei --version ${PROJECT_VERSION}
          -o ${CPBOOT_BIN_DIR}/CoprocessorBootPei.ffs
  DEPENDS cpboot_host_tools ${CPBOOT_FV_TOOL} ${CPBOOT_FFS_IMAGE_FILE}
  COMMENT "Making CoprocessorBootPei.ffs"
  VERBATIM)
add_custom_command(OUTPUT ${CPBOOT_BIN_DIR}/CoprocessorBootPei.depex
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/packaging/ffs_section.py
          ${CPBOOT_BIN_DIR}/CoprocessorBootPei.ffs PEI_DEPEX -o ${CPBOOT_BIN_DIR}/CoprocessorBootPei.depex
  DEPENDS ${CPBOOT_BIN_DIR}/CoprocessorBootPei.ffs ${CMAKE_SOURCE_DIR}/packaging/ffs_section.py
  COMMENT "Making CoprocessorBootPei.depex"
  VERBATIM)
add_custom_target(CoprocessorBootPeiFirmwareFile ALL DEPENDS ${CPBOOT_BIN_DIR}/CoprocessorBootPei.ffs
  ${CPBOOT_BIN_DIR}/CoprocessorBootPei.depex)
