// The RAM that the module and the PEI Foundation share: the PEI services tables, the PPIs, the
// HOB list and the Flag byte of a call lie here. Addresses are the target's own: host pointers on
// the native target, guest-physical addresses on the emulated one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vp {

using Addr = uint64_t;

class GuestMemory {
public:
  virtual ~GuestMemory() = default;

  // 4 for the IA-32 image, 8 for the host build of the module.
  virtual unsigned pointerSize() const = 0;
  // Returns `size` zeroed bytes aligned to `align`; never moves or frees them during a run.
  virtual Addr allocate(size_t size, size_t align) = 0;
  virtual void read(Addr addr, void *out, size_t size) const = 0;
  virtual void write(Addr addr, const void *in, size_t size) = 0;

  uint8_t read8(Addr a) const { return readT<uint8_t>(a); }
  uint16_t read16(Addr a) const { return readT<uint16_t>(a); }
  uint32_t read32(Addr a) const { return readT<uint32_t>(a); }
  uint64_t read64(Addr a) const { return readT<uint64_t>(a); }
  void write8(Addr a, uint8_t v) { writeT(a, v); }
  void write16(Addr a, uint16_t v) { writeT(a, v); }
  void write32(Addr a, uint32_t v) { writeT(a, v); }
  void write64(Addr a, uint64_t v) { writeT(a, v); }
  // A pointer or UINTN of the target's width.
  Addr readPointer(Addr a) const { return pointerSize() == 4 ? read32(a) : read64(a); }
  void writePointer(Addr a, Addr v) {
    if (pointerSize() == 4) {
      write32(a, static_cast<uint32_t>(v));
    } else {
      write64(a, v);
    }
  }

private:
  template <typename T> T readT(Addr a) const {
    T v;
    read(a, &v, sizeof v);
    return v;
  }
  template <typename T> void writeT(Addr a, T v) { write(a, &v, sizeof v); }
};

} // namespace vp
