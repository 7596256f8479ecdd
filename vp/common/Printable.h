// Text from outside (paths, names from a scenario) made safe to print on a terminal.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vp {

// `s` with every byte below 0x20 and 0x7F written as \xNN, and backslashes kept as they are.
inline std::string Printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

} // namespace vp
