// The two kinds of failure that the virtual platform's tools report, by exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vp {

// Input that is malformed or asks for something invalid (exit status 2): a scenario file, an
// image. It names the file, the 1-based line (0 when no line applies) and what is wrong.
class InputError : public std::runtime_error {
public:
  InputError(std::string file, int line, const std::string &what);
  const std::string &file() const { return file_; }
  int line() const { return line_; }
  // "FILE:LINE: WHAT" (or "FILE: WHAT" without a line), the one line that the tools print, with
  // control characters and invalid UTF-8 escaped (see Printable).
  std::string describe() const;

private:
  std::string file_;
  int line_;
};

// A failure that is not the input's fault (exit status 1): an emulator fault, a runaway image,
// a module that does not install its PPI although its entry succeeded.
class RunError : public std::runtime_error {
public:
  explicit RunError(const std::string &what, std::optional<uint32_t> eip = std::nullopt)
      : std::runtime_error(what), eip_(eip) {}
  // The image's instruction pointer when the failure happened, where it is known.
  std::optional<uint32_t> eip() const { return eip_; }

private:
  std::optional<uint32_t> eip_;
};

} // namespace vp
