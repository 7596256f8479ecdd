/*
 * Converts GUIDs between registry text and the 16-byte firmware layout. Both directions go through
 * the hex pairs in text order and place them by the same table, so each undoes the other.
 */
#include "support/Guid.h"

#include "support/Hex.h"

namespace support {
namespace {

// The byte of the firmware layout that each of the text's 16 hex pairs gives, in text order.
constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

bool Dash(std::size_t at) {
  return at == 8 || at == 13 || at == 18 || at == 23;
}

} // namespace

bool ParseGuid(std::string_view text, Guid &out) {
  if (text.size() != 36) {
    return false;
  }
  Guid value{};
  unsigned pair = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (Dash(i)) {
      if (text[i] != '-') {
        return false;
      }
      ++i;
      continue;
    }
    const int hi = HexDigitValue(text[i]);
    // The groups between dashes have even lengths, so i + 1 stays inside the text.
    const int lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return false;
    }
    // Text that starts "12345678" is stored as 78 56 34 12.
    value[kOrder[pair++]] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  out = value;
  return true;
}

std::string FormatGuid(const std::uint8_t *bytes) {
  std::string out;
  out.reserve(36);
  for (unsigned pair = 0; pair < 16; ++pair) {
    if (pair == 4 || pair == 6 || pair == 8 || pair == 10) {
      out += '-';
    }
    AppendHexByte(out, bytes[kOrder[pair]]);
  }
  return out;
}

} // namespace support
