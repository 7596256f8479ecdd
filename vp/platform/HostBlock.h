// Page-aligned host memory that backs a region of the emulated machine. It comes from an
// anonymous mapping: zero, and only the pages the run touches cost anything.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace vp {

constexpr uint32_t kPage = 0x1000;

struct HostBlock {
  explicit HostBlock(size_t size) : size(size) {
    void *p = mmap(nullptr, size == 0 ? kPage : size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      throw std::bad_alloc();
    }
    data = static_cast<uint8_t *>(p);
  }
  ~HostBlock() { munmap(data, size == 0 ? kPage : size); }
  HostBlock(const HostBlock &) = delete;
  HostBlock &operator=(const HostBlock &) = delete;
  uint8_t *data = nullptr;
  size_t size;
};

} // namespace vp
