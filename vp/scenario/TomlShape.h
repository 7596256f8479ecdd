// Limits on the shape of a scenario file's text, checked before the TOML parser sees it.
#pragma once

#include <cstddef>
#include <string_view>

namespace vp {

// The largest scenario file read, in bytes.
constexpr size_t kMaxScenarioBytes = 4u << 20;
// The most parts of one dotted key or table header ("a.b.c" has three).
constexpr unsigned kMaxKeyParts = 32;
// The deepest nesting of arrays, inline tables and table-header brackets.
constexpr unsigned kMaxNesting = 32;

// Throws InputError (naming `path` and the line) when `text` is larger than kMaxScenarioBytes,
// has a dotted key or header of more than kMaxKeyParts parts, nests brackets deeper than
// kMaxNesting, or has a non-ASCII byte outside a comment. The parser recurses on nesting and builds
// one table per key part, so these keep its stack and its tree small whatever the file holds. The
// scan knows TOML's strings and comments; anything else that it lets through is for the parser to
// judge.
void CheckTomlShape(std::string_view text, const std::string &path);

} // namespace vp
