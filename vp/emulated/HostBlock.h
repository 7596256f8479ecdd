// Page-aligned host memory that backs a region of the emulated machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vp::emulated {

constexpr uint32_t kPage = 0x1000;

struct HostBlock {
  explicit HostBlock(size_t size)
      : data(static_cast<uint8_t *>(std::aligned_alloc(kPage, size))), size(size) {
    if (data == nullptr) {
      throw std::bad_alloc();
    }
    std::memset(data, 0, size);
  }
  ~HostBlock() { std::free(data); }
  HostBlock(const HostBlock &) = delete;
  HostBlock &operator=(const HostBlock &) = delete;
  uint8_t *data;
  size_t size;
};

} // namespace vp::emulated
