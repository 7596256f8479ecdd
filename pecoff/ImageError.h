// The one error of the PE32/TE reader: the bytes are no image it accepts. The message is one line
// without the file's name; each tool adds the name as its errors do.
#pragma once

#include <stdexcept>
#include <string>

namespace pecoff {

class ImageError : public std::runtime_error {
public:
  explicit ImageError(const std::string &what) : std::runtime_error(what) {}
};

} // namespace pecoff
