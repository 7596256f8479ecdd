// Reading a file that the user named (a scenario, an image), which may be anything: the reader of
// every host tool (support/InputFile.h) with the virtual platform's error.
#pragma once

#include <cstddef>
#include <string>

#include "common/Errors.h"
#include "support/InputFile.h"

namespace vp {

// The whole of the regular file at `path`. Throws InputError (naming `path`, line 0) when it
// cannot be opened, is a directory or anything else but a regular file (a device such as
// /dev/zero, a pipe), is larger than `maxBytes`, or cannot be read.
inline std::string ReadInputFile(const std::string &path, size_t maxBytes) {
  try {
    return support::ReadInputText(path, maxBytes);
  } catch (const support::InputFileError &e) {
    throw InputError(path, 0, e.what());
  }
}

} // namespace vp
