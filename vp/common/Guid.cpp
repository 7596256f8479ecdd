#include "common/Guid.h"

#include <cstdio>
#include <stdexcept>

namespace vp {

bool Guid::operator==(const Guid &o) const {
  for (int i = 0; i < 16; ++i) {
    if (bytes[i] != o.bytes[i]) {
      return false;
    }
  }
  return true;
}

std::string Guid::str() const {
  auto le32 = [&](int i) {
    return static_cast<unsigned>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                 static_cast<unsigned>(bytes[i + 3]) << 24);
  };
  auto le16 = [&](int i) { return static_cast<unsigned>(bytes[i] | bytes[i + 1] << 8); };
  char b[40];
  std::snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", le32(0), le16(4),
                le16(6), bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                bytes[15]);
  return b;
}

Guid Guid::parse(const char *text) {
  // The canonical form: 8-4-4-4-12 hex digits; the first three groups are little-endian fields.
  constexpr size_t kLength = 36;
  uint8_t digits[32];
  size_t n = 0;
  for (size_t i = 0; i < kLength; ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
    if (dash ? c != '-' : v < 0) {
      throw std::invalid_argument(std::string("bad GUID ") + text);
    }
    if (!dash) {
      digits[n++] = static_cast<uint8_t>(v);
    }
  }
  if (text[kLength] != '\0') {
    throw std::invalid_argument(std::string("bad GUID ") + text);
  }
  auto byte = [&](size_t k) {
    return static_cast<uint8_t>(digits[2 * k] << 4 | digits[2 * k + 1]);
  };
  static constexpr size_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  Guid g{};
  for (size_t i = 0; i < 16; ++i) {
    g.bytes[i] = byte(kOrder[i]);
  }
  return g;
}

} // namespace vp
