// Hex and GUID text: the forms the tools print and the GUID text they accept.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/Guid.h"
#include "support/Hex.h"

namespace {

TEST(SupportHex, NumbersAndBytes) {
  struct Case {
    std::uint64_t value;
    const char *text;
  };
  // Numbers print without padding, but zero still gets one digit.
  const Case cases[] = {{0, "0x0"},
                        {0xA, "0xA"},
                        {0x10, "0x10"},
                        {0xFED70000u, "0xFED70000"},
                        {~std::uint64_t{0}, "0xFFFFFFFFFFFFFFFF"}};
  for (const Case &c : cases) {
    EXPECT_EQ(support::Hex(c.value), c.text) << c.text;
  }
  EXPECT_EQ(support::HexDigits(0x2A, 4), "002A");
  // The width is a minimum and never cuts digits off: five digits survive a width of 4. The third
  // argument selects lower case.
  EXPECT_EQ(support::HexDigits(0xABCDE, 4, true), "abcde");
  EXPECT_EQ(support::HexDigits(0, 0), "0");
  EXPECT_EQ(support::HexDigits(0xFED70000u, 8), "FED70000");
  // Padding stops at the sixteen digits of a 64-bit value, even when 99 are asked for.
  EXPECT_EQ(support::HexDigits(1, 99), "0000000000000001");
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  // Bytes print in memory order with two digits each, so 0x0F keeps its leading zero.
  EXPECT_EQ(support::HexBytes(bytes, sizeof bytes), "000FA5FF");
  EXPECT_EQ(support::HexBytes(bytes, sizeof bytes, true), "000fa5ff");
  EXPECT_EQ(support::HexBytes(bytes, 0), "");
  std::string escaped;
  // The function appends, so two calls build one string; each doubled backslash in the literal
  // below is a single character of the output.
  support::AppendEscapedByte(escaped, 0x1B);
  support::AppendEscapedByte(escaped, 0xE9);
  EXPECT_EQ(escaped, "\\x1B\\xE9");
}

TEST(SupportHex, DigitValues) {
  const std::string digits = "0123456789abcdefABCDEF";
  // Matched with digits by index; the last six entries repeat 10 to 15 for the upper-case letters.
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(support::HexDigitValue(digits[i]), values[i]) << digits[i];
  }
  // Mostly the direct neighbours of the valid ranges, such as '/' and ':' around 0 to 9, where an
  // off-by-one comparison would show. The explicit length 10 keeps the trailing NUL in the string.
  for (const char c : std::string("gG/:@`- x\0", 10)) {
    EXPECT_EQ(support::HexDigitValue(c), -1) << static_cast<int>(c);
  }
}

TEST(SupportGuid, ParsesAndFormatsTheFirmwareLayout) {
  support::Guid g{};
  ASSERT_TRUE(support::ParseGuid("8C8CE578-8A3D-4F1C-9935-896185C32DD3", g));
  // The first three fields are stored lowest byte first and the last eight bytes in text order:
  // 8C8CE578 becomes 78 E5 8C 8C, while 9935 stays 99 35.
  const support::Guid expected = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                  0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
  EXPECT_EQ(g, expected);
  EXPECT_EQ(support::FormatGuid(g), "8C8CE578-8A3D-4F1C-9935-896185C32DD3");
  // Lower-case digits are accepted, but formatting gives upper case.
  ASSERT_TRUE(support::ParseGuid("e1b797e4-f836-4c0f-b35a-09b191a21324", g));
  EXPECT_EQ(support::FormatGuid(g), "E1B797E4-F836-4C0F-B35A-09B191A21324");
}

TEST(SupportGuid, RefusesEveryOtherText) {
  // Several rows keep the valid length of 36, so a length check alone would not refuse them.
  const char *bad[] = {
      "",
      "8C8CE578-8A3D-4F1C-9935-896185C32DD",   // one digit short
      "8C8CE578-8A3D-4F1C-9935-896185C32DD33", // one digit more
      "8C8CE5788-A3D-4F1C-9935-896185C32DD3",  // a dash moved
      "8C8CE578-8A3D-4F1C-9935+896185C32DD3",  // not a dash
      "8C8CE578-8A3D-4F1C-9935-896185C32DDG",  // not a digit
      "8C8CE578-8A3D-4F1C-9935-896185C32D-3",  // a dash for a digit
      "{8C8CE578-8A3D-4F1C-9935-896185C32DD}", // braces
      " 8C8CE578-8A3D-4F1C-9935-896185C32DD",  // a space
      "0x8CE578-8A3D-4F1C-9935-896185C32DD3",  // a prefix
  };
  for (const char *text : bad) {
    support::Guid g{};
    // The pattern exposes a parser that stores bytes before it finds the bad character; in the row
    // ending in G, fifteen good bytes come first.
    g.fill(0x5A);
    EXPECT_FALSE(support::ParseGuid(text, g)) << text;
    for (const std::uint8_t b : g) {
      EXPECT_EQ(b, 0x5A) << text << ": the GUID was changed";
    }
  }
  support::Guid g{};
  // The explicit length makes the NUL the 36th character, so the text has the right length and
  // must be refused for its last digit.
  EXPECT_FALSE(support::ParseGuid(std::string("8C8CE578-8A3D-4F1C-9935-896185C32DD\0", 36), g));
}

} // namespace
