/*
 * Opens capstone for 32-bit x86 with details on, so that scanners can read instruction groups, and
 * closes it on destruction.
 */
#include "emulated/Disassembler.h"

#include <stdexcept>

#include <capstone/capstone.h>

namespace vp::emulated {

Disassembler::Disassembler() {
  csh h;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &h) != CS_ERR_OK) {
    throw std::runtime_error("cannot open the IA-32 disassembler");
  }
  cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
  handle_ = h;
}

Disassembler::~Disassembler() {
  csh h = handle_;
  cs_close(&h);
}

} // namespace vp::emulated
