/*
 * Turns guest addresses into host pointers so that the model can copy to and from guest memory
 * directly. Reads and writes go through locate, which tries RAM first and throws RunError when the
 * range fits in no single permitted block. Allocation only moves upwards through RAM; nothing is
 * given back.
 */
#include "emulated/EmulatedMemory.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/Errors.h"
#include "emulated/EmulatedTarget.h"
#include "emulated/UnicornTarget.h" // Hex

namespace vp::emulated {

Addr EmulatedMemory::allocate(size_t size, size_t align) {
  if (align == 0 || (align & (align - 1)) != 0) {
    throw std::logic_error("allocation alignment must be a power of two");
  }
  // Rounds up to the alignment: with used_ = 5 and align = 8, 0x100005 becomes 0x100008.
  const uint64_t at = (uint64_t{kRamBase} + used_ + align - 1) & ~uint64_t{align - 1};
  if (at + size > kRamBase + kRamSize - kStackSize) {
    throw RunError("the emulated RAM for the PEI structures is exhausted");
  }
  // Set only after the limit check, so a refused allocation takes nothing; alignment padding
  // counts as used.
  used_ = at + size - kRamBase;
  std::memset(ram_.data + (at - kRamBase), 0, size);
  return at;
}

void EmulatedMemory::read(Addr addr, void *out, size_t size) const {
  std::memcpy(out, locate(addr, size, false), size);
}
void EmulatedMemory::write(Addr addr, const void *in, size_t size) {
  std::memcpy(locate(addr, size, true), in, size);
}

// The offset is bounded first, which keeps kRamSize minus the offset from going below zero.
uint8_t *EmulatedMemory::ramAt(uint64_t addr, size_t size) const {
  // Compared without a sum that could wrap, whatever the address and size.
  if (addr >= kRamBase && addr - kRamBase <= kRamSize && size <= kRamSize - (addr - kRamBase)) {
    return ram_.data + (addr - kRamBase);
  }
  return nullptr;
}

uint8_t *EmulatedMemory::locate(Addr addr, size_t size, bool write) const {
  if (uint8_t *p = ramAt(addr, size)) {
    return p;
  }
  // A write outside RAM skips the search and throws, even for an address in the image.
  if (!write) {
    for (const auto &[base, block] : {std::pair<uint32_t, HostBlock *>{kImageBase, &image_},
                                      std::pair<uint32_t, HostBlock *>{kStubPage, &stubs_}}) {
      if (addr >= base && addr - base <= block->size && size <= block->size - (addr - base)) {
        return block->data + (addr - base);
      }
    }
  }
  throw RunError(std::string("the model ") + (write ? "wrote" : "read") + " " +
                 std::to_string(size) + " bytes at " + Hex(addr) + ", outside the emulated RAM" +
                 (write ? "" : " and image"));
}

} // namespace vp::emulated
