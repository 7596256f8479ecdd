// Unicorn's heap in a sanitizer build. The library's calls to malloc, calloc, realloc,
// posix_memalign and free are renamed to the functions below (vp/CMakeLists.txt), which take
// their blocks from the C library's own allocator, not the address sanitizer's. Unicorn is not
// instrumented, so the sanitizer's bookkeeping of its blocks (an allocation stack and a
// quarantine for each) checks none of our code, while every guest store makes and frees a few.
//
// The sanitizer also serves the C library's own functions that return memory (strdup,
// vasprintf), which Unicorn frees in turn: free and realloc hand a block the sanitizer owns back
// to it. Each block of ours starts after a header that keeps what the C library returned and the
// block's size, so that aligned blocks need no allocator of their own.
#include <sanitizer/allocator_interface.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The C library's allocator under its own names, which the sanitizer does not replace (the
// names are the C library's, reserved ones).
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" {
void *__libc_malloc(size_t size);
void __libc_free(void *block);
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace {

struct Header {
  void *raw;   // what __libc_malloc returned
  size_t size; // the bytes asked for
};
constexpr size_t kAlign = alignof(std::max_align_t);
static_assert(sizeof(Header) == kAlign, "the header keeps malloc's alignment");

// `size` bytes aligned to `alignment` (a power of two, at least kAlign), or nullptr.
void *Take(size_t size, size_t alignment) {
  if (size > SIZE_MAX - alignment - sizeof(Header)) {
    return nullptr;
  }
  auto *raw = static_cast<uint8_t *>(__libc_malloc(size + alignment + sizeof(Header)));
  if (raw == nullptr) {
    return nullptr;
  }
  const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(Header);
  auto *block = reinterpret_cast<uint8_t *>((first + alignment - 1) & ~(alignment - 1));
  const Header h{raw, size};
  std::memcpy(block - sizeof(Header), &h, sizeof h);
  return block;
}

Header HeaderOf(const void *block) {
  Header h;
  std::memcpy(&h, static_cast<const uint8_t *>(block) - sizeof(Header), sizeof h);
  return h;
}

bool SanitizerOwns(const void *block) {
  return __sanitizer_get_ownership(block) != 0;
}

} // namespace

// The names that the renamed calls in Unicorn's object refer to.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {

void *cpboot_uc_malloc(size_t size) {
  return Take(size, kAlign);
}

void *cpboot_uc_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    return nullptr;
  }
  void *block = Take(count * size, kAlign);
  if (block != nullptr) {
    std::memset(block, 0, count * size);
  }
  return block;
}

void cpboot_uc_free(void *block) {
  if (block == nullptr) {
    return;
  }
  if (SanitizerOwns(block)) {
    std::free(block); // NOLINT(cppcoreguidelines-no-malloc): a block the sanitizer handed out
  } else {
    __libc_free(HeaderOf(block).raw);
  }
}

void *cpboot_uc_realloc(void *block, size_t size) {
  if (block == nullptr) {
    return Take(size, kAlign);
  }
  if (SanitizerOwns(block)) {
    return std::realloc(block, size); // NOLINT(cppcoreguidelines-no-malloc): the sanitizer's
  }
  void *moved = Take(size, kAlign);
  if (moved != nullptr) {
    const size_t had = HeaderOf(block).size;
    std::memcpy(moved, block, had < size ? had : size);
    cpboot_uc_free(block);
  }
  return moved;
}

int cpboot_uc_posix_memalign(void **out, size_t alignment, size_t size) {
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  void *block = Take(size, alignment < kAlign ? kAlign : alignment);
  if (block == nullptr) {
    return ENOMEM;
  }
  *out = block;
  return 0;
}

} // extern "C"
// NOLINTEND(readability-identifier-naming)
