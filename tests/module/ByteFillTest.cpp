// Byte filling, called directly: exactly the range is written, and the buffer is returned.
#include <cstring>

#include <gtest/gtest.h>

#include "pei/ByteFill.h"

namespace cpboot_test {
namespace {

// Each case fills part of a 16-byte buffer and then checks every byte, so a write before or after
// the range fails as surely as a missed one.
TEST(ByteFill, WritesExactlyTheRangeAndReturnsBuffer) {
  struct Case {
    size_t offset;
    size_t count;
    int value; // -1: ZeroBytes
  } cases[] = {{3, 5, 0x5A}, {0, 16, 0xFF}, {4, 8, -1}, {7, 1, -1}, {5, 0, 0x5A}, {5, 0, -1}};
  for (const Case &c : cases) {
    uint8_t bytes[16];
    // No case fills with 0xEE, so a byte that still holds it was not written.
    std::memset(bytes, 0xEE, sizeof bytes);
    void *result = c.value < 0 ? ZeroBytes(bytes + c.offset, c.count)
                               : FillBytes(bytes + c.offset, c.count, static_cast<UINT8>(c.value));
    EXPECT_EQ(result, bytes + c.offset);
    for (size_t i = 0; i < sizeof bytes; ++i) {
      // Offset 3 with count 5 covers bytes 3 to 7; count 0 covers none.
      bool inside = i >= c.offset && i < c.offset + c.count;
      EXPECT_EQ(bytes[i], inside ? (c.value < 0 ? 0 : c.value) : 0xEE)
          << "byte " << i << " of fill at " << c.offset << " count " << c.count;
    }
  }
}

} // namespace
} // namespace cpboot_test
