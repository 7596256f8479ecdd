// Reading a file that the user named (a scenario, an image), which may be anything.
#pragma once

#include <cstddef>
#include <string>

namespace vp {

// The whole of the regular file at `path`. Throws InputError (naming `path`, line 0) when it
// cannot be opened, is a directory or anything else but a regular file (a device such as
// /dev/zero, a pipe), is larger than `maxBytes`, or cannot be read.
std::string ReadInputFile(const std::string &path, size_t maxBytes);

} // namespace vp
