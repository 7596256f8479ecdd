#include "common/Errors.h"

#include "common/Printable.h"

namespace vp {

InputError::InputError(std::string file, int line, const std::string &what)
    : std::runtime_error(what), file_(std::move(file)), line_(line) {}

std::string InputError::describe() const {
  // The file name and the message may quote the input: neither reaches a terminal raw.
  if (line_ <= 0) {
    return Printable(file_) + ": " + Printable(what());
  }
  return Printable(file_) + ":" + std::to_string(line_) + ": " + Printable(what());
}

} // namespace vp
