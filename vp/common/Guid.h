// A GUID as its 16 bytes in memory order, with the canonical text form that traces and scenarios
// use.
#pragma once

#include <cstdint>
#include <string>

namespace vp {

struct Guid {
  uint8_t bytes[16];
  // True when both hold the same 16 bytes.
  bool operator==(const Guid &o) const;
  // The canonical upper-case form, 8-4-4-4-12 hex digits.
  std::string str() const;
  // The GUID that the canonical form `text` names (either case); std::invalid_argument when
  // `text` is not one.
  static Guid parse(const char *text);
};

} // namespace vp
