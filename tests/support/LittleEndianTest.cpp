// Bounded little-endian reads and writes: every access at the edges of the buffer, and past them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/LittleEndian.h"

namespace {

// The largest offset: adding to it wraps around, as kMax + 2 gives 1.
constexpr std::uint64_t kMax = ~std::uint64_t{0};

TEST(SupportLittleEndian, Ranges) {
  struct Case {
    std::size_t size;
    std::uint64_t offset, length;
    bool in;
  };
  // An offset equal to the size is in range only for length 0. In the last rows offset + length
  // wraps to a small number (kMax - 1 + 4 is 2, and 2^63 + 2^63 is 0), so a check that just
  // compared the sum with 8 would accept them.
  const Case cases[] = {
      {0, 0, 0, true},         {0, 0, 1, false},
      {8, 8, 0, true},         {8, 9, 0, false},
      {8, 4, 4, true},         {8, 5, 4, false},
      {8, kMax, 2, false},     {8, 2, kMax, false},
      {8, kMax - 1, 4, false}, {8, 1ull << 63, 1ull << 63, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(support::InRange(c.size, c.offset, c.length), c.in)
        << c.size << " " << c.offset << " " << c.length;
  }
}

TEST(SupportLittleEndian, Reads) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  const support::LeReader r(bytes, sizeof bytes);
  EXPECT_EQ(r.u8(8), 0x09u);
  EXPECT_EQ(r.u16(0), 0x0201u);
  // Offsets 5 to 8 are the last four of the nine bytes: 06 07 08 09, lowest first, give
  // 0x09080706.
  EXPECT_EQ(r.u32(5), 0x09080706u);
  EXPECT_EQ(r.u64(1), 0x0908070605040302ull);
  EXPECT_EQ(r.read(6, 3), 0x090807u);
  struct Refused {
    std::uint64_t offset;
    unsigned width;
  };
  // Widths 0 and 9 are refused although nine bytes would fit the buffer, since a 64-bit value
  // holds at most eight.
  const Refused refused[] = {{9, 1},    {8, 2},        {6, 4}, {2, 8},
                             {kMax, 1}, {kMax - 2, 4}, {0, 0}, {0, 9}};
  for (const Refused &c : refused) {
    // A recognisable start value shows whether a refused read touched its output.
    std::uint64_t v = 0x5A5A;
    EXPECT_FALSE(r.tryRead(c.offset, c.width, v)) << c.offset << " " << c.width;
    EXPECT_EQ(v, 0x5A5Au) << "the value was changed";
    EXPECT_THROW(r.read(c.offset, c.width), support::OutOfRange) << c.offset << " " << c.width;
  }
  // With no bytes behind the pointer, both calls must be refused on the size alone.
  const support::LeReader empty(nullptr, 0);
  EXPECT_FALSE(empty.has(0, 1));
  EXPECT_THROW(empty.u8(0), support::OutOfRange);
}

TEST(SupportLittleEndian, Writes) {
  std::vector<std::uint8_t> bytes(6, 0xEE);
  support::LeWriter w(bytes.data(), bytes.size());
  w.write(0, 2, 0xBBAA);
  w.write(2, 4, 0x44332211);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xAA, 0xBB, 0x11, 0x22, 0x33, 0x44}));
  const std::vector<std::uint8_t> before = bytes;
  // A write that reaches past the end stores none of its bytes.
  EXPECT_FALSE(w.tryWrite(3, 4, 0));
  EXPECT_FALSE(w.tryWrite(kMax, 2, 0));
  EXPECT_FALSE(w.tryWrite(0, 9, 0));
  // Offset 5 is the last byte, so half of this write would fit; the comparison below shows that
  // not even that half was stored.
  EXPECT_THROW(w.write(5, 2, 0), support::OutOfRange);
  EXPECT_EQ(bytes, before);
}

} // namespace
