// Comparing two JSON Lines traces event by event, for golden traces.
#pragma once

#include <ostream>
#include <string>

namespace vp {

// Compares the traces at `a` and `b` ("-" for standard input). Equal: returns 0 and prints
// nothing. Otherwise prints the first differing event of each, with up to `context` events
// before it and after it, and returns 1. Throws InputError for a file that cannot be read, a
// line that is not a JSON object, or a line longer than 1 MiB.
int DiffTraces(const std::string &a, const std::string &b, std::ostream &out, size_t context = 3);

} // namespace vp
