// Unicorn's heap in the sanitizer build (vp/emulated/UnicornHeap.cpp): blocks of its own, the
// blocks that the sanitizer hands out through the C library, each freed and grown by its owner.
#include <gtest/gtest.h>
#include <sanitizer/allocator_interface.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void *cpboot_uc_malloc(size_t size);
void *cpboot_uc_calloc(size_t count, size_t size);
void *cpboot_uc_realloc(void *block, size_t size);
int cpboot_uc_posix_memalign(void **out, size_t alignment, size_t size);
void cpboot_uc_free(void *block);
}

namespace {

TEST(UnicornHeap, BlocksComeFromTheCLibraryAlignedAndGrowWithTheirBytes) {
  auto *b = static_cast<uint8_t *>(cpboot_uc_malloc(3));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(__sanitizer_get_ownership(b), 0) << "the sanitizer does not keep Unicorn's blocks";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
  std::memcpy(b, "abc", 3);
  for (const size_t size : {size_t{1}, size_t{4096}, size_t{0}, size_t{100}}) {
    b = static_cast<uint8_t *>(cpboot_uc_realloc(b, size));
    ASSERT_NE(b, nullptr);
    if (size >= 1) {
      EXPECT_EQ(b[0], 'a');
    }
    b[0] = 'a';
  }
  cpboot_uc_free(b);
  cpboot_uc_free(nullptr);

  auto *z = static_cast<uint8_t *>(cpboot_uc_calloc(64, 16));
  ASSERT_NE(z, nullptr);
  for (size_t i = 0; i < 64 * 16; ++i) {
    ASSERT_EQ(z[i], 0) << i;
  }
  cpboot_uc_free(z);
  EXPECT_EQ(cpboot_uc_calloc(SIZE_MAX / 2, 4), nullptr) << "count times size overflows";
  EXPECT_EQ(cpboot_uc_malloc(SIZE_MAX - 8), nullptr);
}

TEST(UnicornHeap, AlignedBlocksTakeAnyPowerOfTwoAndRefuseTheRest) {
  for (const size_t alignment : {sizeof(void *), size_t{64}, size_t{4096}, size_t{1} << 21}) {
    void *b = nullptr;
    ASSERT_EQ(cpboot_uc_posix_memalign(&b, alignment, 100), 0) << alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignment, 0u) << alignment;
    std::memset(b, 0xA5, 100);
    cpboot_uc_free(b);
  }
  void *b = &b;
  EXPECT_EQ(cpboot_uc_posix_memalign(&b, 24, 8), EINVAL);
  EXPECT_EQ(cpboot_uc_posix_memalign(&b, 2, 8), EINVAL);
  EXPECT_EQ(b, &b) << "a refused call leaves the pointer alone";
}

TEST(UnicornHeap, ABlockTheSanitizerHandedOutGoesBackToIt) {
  char *s = strdup("from the C library"); // the sanitizer's, as for Unicorn's own strdup
  ASSERT_NE(__sanitizer_get_ownership(s), 0);
  s = static_cast<char *>(cpboot_uc_realloc(s, 64));
  ASSERT_NE(s, nullptr);
  EXPECT_NE(__sanitizer_get_ownership(s), 0) << "grown by its owner";
  EXPECT_STREQ(s, "from the C library");
  cpboot_uc_free(s); // a wrong owner would be a sanitizer report here, or a leak at exit
}

} // namespace
