// Comparing two JSON Lines traces event by event, for golden traces.
#pragma once

#include <ostream>
#include <string>

namespace vp {

// Compares the traces at `a` and `b` ("-" for standard input), each line as one JSON value,
// numbers by their exact decimal value (integers of any length, 1 and 1.0 equal). Equal: returns
// 0 and prints nothing. Otherwise prints the first differing event of each, with up to `context`
// events before it and after it, as the text trace shows them (TextLineOfJson; a line that is no
// event of the tool's as it is, and the differing pair as they are when their text lines are the
// same), and returns 1. Throws InputError for a file that cannot be
// read, a line that is not exactly one JSON object (anything but white space after it, a NUL
// byte), arrays and objects nested more than 64 deep, or a line longer than 1 MiB.
int DiffTraces(const std::string &a, const std::string &b, std::ostream &out, size_t context = 3);

} // namespace vp
