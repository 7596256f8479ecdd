// The one error of the firmware-volume tool for input it refuses: a firmware image, volume, file or
// image that is malformed, inconsistent or does not fit. The tool prints its message as one line
// and exits 2.
#pragma once

#include <stdexcept>
#include <string>

namespace fv {

class FvError : public std::runtime_error {
public:
  explicit FvError(const std::string &what) : std::runtime_error(what) {}
};

} // namespace fv
