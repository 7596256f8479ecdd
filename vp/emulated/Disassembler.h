// Debian's capstone, opened for IA-32 code with instruction details, for the scanners of the
// emulated target's code (CodeScan.h, CallerSaved.h).
#pragma once

#include <cstddef>

namespace vp::emulated {

class Disassembler {
public:
  // Opens a handle; std::runtime_error when capstone cannot.
  Disassembler();
  ~Disassembler();
  Disassembler(const Disassembler &) = delete;
  Disassembler &operator=(const Disassembler &) = delete;

  // The capstone handle (a csh).
  size_t handle() const { return handle_; }

private:
  size_t handle_ = 0;
};

} // namespace vp::emulated
