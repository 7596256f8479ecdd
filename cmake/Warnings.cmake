# cpboot_warnings: the warning flags of every host target (the tools, their libraries, the tests
# and the fuzz targets), linked PRIVATE by each; every warning is an error. Included by the
# top-level project and by imagetool/standalone/, which builds cpboot-image on its own.
if(NOT TARGET cpboot_warnings)
  add_library(cpboot_warnings INTERFACE)
  target_compile_options(cpboot_warnings INTERFACE -Wall -Wextra -Werror)
endif()
