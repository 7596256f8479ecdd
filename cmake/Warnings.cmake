# cpboot_warnings: the warning flags of every host target (the tools, their libraries, the tests
# and the fuzz targets), linked PRIVATE by each; every warning is an error. Included by the
# top-level project and by cmake/host-tools/, which builds cpboot-image and cpboot-fv on their own
# for the firmware build.
if(NOT TARGET cpboot_warnings)
  add_library(cpboot_warnings INTERFACE)
  target_compile_options(cpboot_warnings INTERFACE -Wall -Wextra -Werror)
endif()
