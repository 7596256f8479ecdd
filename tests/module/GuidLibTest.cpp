// GUID comparison and the unaligned 64-bit load it is made of, called directly.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "TestNames.h"
#include "pei/GuidLib.h"

namespace cpboot_test {
namespace {

TEST(GuidLib, EqualOnlyWhenAll16BytesAreEqualAtAnyAlignment) {
  uint8_t first[20];
  uint8_t second[20];
  std::memcpy(first + 1, kNameA, 16);
  std::memcpy(second + 3, kNameA, 16);
  EXPECT_EQ(GuidsEqual(AsGuid(first + 1), AsGuid(second + 3)), TRUE);
  for (int byte = 0; byte < 16; ++byte) {
    second[3 + byte] ^= 0x80;
    EXPECT_EQ(GuidsEqual(AsGuid(first + 1), AsGuid(second + 3)), FALSE) << "byte " << byte;
    EXPECT_EQ(GuidsEqual(AsGuid(second + 3), AsGuid(first + 1)), FALSE) << "byte " << byte;
    second[3 + byte] ^= 0x80;
  }
}

// When bytes 0-7 differ, bytes 8-15 are not read: each GUID ends 8 bytes before a page that may
// not be touched, so reading its second half would fault.
TEST(GuidLib, DifferentFirstHalvesAreDecidedWithoutTheSecondHalves) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *map = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto *pages = static_cast<uint8_t *>(map);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(pages + 3 * page, page, PROT_NONE), 0);
  uint8_t *guarded1 = pages + page - 8;     // bytes 8-15 in the second page
  uint8_t *guarded2 = pages + 3 * page - 8; // bytes 8-15 in the fourth page
  std::memcpy(guarded1, kNameA, 8);
  std::memcpy(guarded2, kNameB, 8);

  EXPECT_EQ(GuidsEqual(AsGuid(guarded1), AsGuid(kNameB)), FALSE);
  EXPECT_EQ(GuidsEqual(AsGuid(kNameB), AsGuid(guarded1)), FALSE);
  EXPECT_EQ(GuidsEqual(AsGuid(guarded1), AsGuid(guarded2)), FALSE);
  munmap(map, 4 * page);
}

TEST(GuidLib, LoadUnaligned64IsLittleEndianAtEveryOffset) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    bytes[i] = static_cast<uint8_t>(0x11 * (i + 1));
  }
  for (int offset = 0; offset < 8; ++offset) {
    uint64_t expected = 0;
    for (int i = 7; i >= 0; --i) {
      expected = (expected << 8) | bytes[offset + i];
    }
    EXPECT_EQ(LoadUnaligned64(bytes + offset), expected) << "offset " << offset;
  }
}

} // namespace
} // namespace cpboot_test
