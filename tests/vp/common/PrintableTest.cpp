// Text from outside as the tools print it: nothing that a terminal acts on gets through.
#include <gtest/gtest.h>

#include "common/Printable.h"

namespace vp {
namespace {

TEST(Printable, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain \\x41 text", "plain \\x41 text"},
      {"\x1B]0;title\x07\x1B[2J", "\\x1B]0;title\\x07\\x1B[2J"},
      {std::string("nul\0tab\tnl\ncr\rdel\x7F", 18), "nul\\x00tab\\x09nl\\x0Acr\\x0Ddel\\x7F"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"c1 \xC2\x9B"
       "31m \xC2\x85",
       "c1 \\xC2\\x9B31m \\xC2\\x85"},                                  // CSI and NEL as UTF-8
      {"bad \x9B \xC3 \xE2\x80 end", "bad \\x9B \\xC3 \\xE2\\x80 end"}, // lone and cut bytes
      {"overlong \xC0\xAF \xE0\x80\xAF", "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
      {"too high \xF4\x90\x80\x80", "too high \\xF4\\x90\\x80\\x80"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Printable(c.in), c.out);
  }
}

} // namespace
} // namespace vp
