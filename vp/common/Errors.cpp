#include "common/Errors.h"

namespace vp {

InputError::InputError(std::string file, int line, std::string what)
    : std::runtime_error(std::move(what)), file_(std::move(file)), line_(line) {}

std::string InputError::describe() const {
  if (line_ <= 0) {
    return file_ + ": " + what();
  }
  return file_ + ":" + std::to_string(line_) + ": " + what();
}

} // namespace vp
