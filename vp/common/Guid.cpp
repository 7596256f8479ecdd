/*
 * Compares GUIDs byte by byte and converts them to and from text through the support library,
 * whose failure to parse becomes a std::invalid_argument that quotes the text.
 */
#include "common/Guid.h"

#include <algorithm>
#include <stdexcept>

#include "support/Guid.h"

namespace vp {

bool Guid::operator==(const Guid &o) const {
  return std::equal(std::begin(bytes), std::end(bytes), std::begin(o.bytes));
}

std::string Guid::str() const {
  return support::FormatGuid(bytes);
}

Guid Guid::parse(const char *text) {
  support::Guid parsed{};
  if (!support::ParseGuid(text, parsed)) {
    throw std::invalid_argument(std::string("bad GUID ") + text);
  }
  Guid g{};
  std::copy(parsed.begin(), parsed.end(), std::begin(g.bytes));
  return g;
}

} // namespace vp
