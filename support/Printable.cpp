#include "support/Printable.h"

#include <cstdint>

#include "support/Hex.h"

namespace support {
namespace {

bool Continuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence of two or more bytes at `s` (at most `n` bytes
// long), or 0 when there is none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8Length(const uint8_t *s, size_t n) {
  const uint8_t b = s[0];
  size_t len;
  uint32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (n < len) {
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    if (!Continuation(s[i])) {
      return 0;
    }
    cp = cp << 6 | (s[i] & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    return 0;
  }
  return len;
}

} // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto *s = reinterpret_cast<const uint8_t *>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const uint8_t b = s[i];
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const size_t len = b >= 0x80 ? Utf8Length(s + i, n - i) : 0;
    // U+0080 to U+009F (C2 80 to C2 9F) are the C1 controls: some terminals act on them.
    if (len == 0 || (len == 2 && b == 0xC2 && s[i + 1] < 0xA0)) {
      for (size_t k = 0; k < (len == 0 ? 1 : len); ++k) {
        AppendEscapedByte(out, s[i + k]);
      }
      i += len == 0 ? 1 : len;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

} // namespace support
