// The guest memory of the emulated machine as the model reaches it directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/GuestMemory.h"
#include "platform/HostBlock.h"

namespace vp::emulated {

// The guest memory that the model reaches directly: RAM for reading and writing, the image and
// the stub page for reading (the PPI descriptor and instance lie in the image).
class EmulatedMemory : public GuestMemory {
public:
  EmulatedMemory(HostBlock &ram, HostBlock &image, HostBlock &stubs)
      : ram_(ram), image_(image), stubs_(stubs) {}

  unsigned pointerSize() const override { return 4; }

  // Takes `size` zeroed bytes at `align` from the RAM below the stack; RunError when it is used up.
  Addr allocate(size_t size, size_t align) override;
  void read(Addr addr, void *out, size_t size) const override;
  void write(Addr addr, const void *in, size_t size) override;

  // The host address of [addr, addr + size), or nullptr when it is not inside RAM.
  uint8_t *ramAt(uint64_t addr, size_t size) const;

private:
  // The host address of [addr, addr + size): RAM, or for reading the image and the stub page.
  uint8_t *locate(Addr addr, size_t size, bool write) const;

  HostBlock &ram_;
  HostBlock &image_;
  HostBlock &stubs_;
  uint64_t used_ = 0;
};

} // namespace vp::emulated
