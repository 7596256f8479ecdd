// The lcov tracefile of cover runs, as genhtml and lcov read it.
#pragma once

#include <string>

#include "cover/CodeCoverage.h"
#include "cover/LineMap.h"

namespace vp::cover {

// The tracefile, one record per source file (by path), with:
//   DA    each line that has code, with the most executions of any instruction placed there
//         (an inlined call counts for its own lines and for the line of the call);
//   FN    each function whose code (or an inlined copy of it) is in the image, at its first line
//         with code; FNDA the executions of its entries (of the first instruction when no entry is
//         known); a comma in a name (genhtml would end the name there) becomes a semicolon;
//   BRDA  two branches per conditional jump, taken (0) and not taken (1), at the jump's line;
//         "-" for a jump that never executed. Code of no particular line counts for no line and
//         no function; a jump there is placed at the line before it.
std::string LcovTracefile(const LineMap &map, const CodeCoverage &coverage,
                          const std::string &testName);

} // namespace vp::cover
