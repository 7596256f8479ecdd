// `cpboot-vp diff` line against line: numbers compare by their exact value however they are
// written and however long they are, and a line that is not exactly one JSON object within the
// nesting limit is refused with one line naming the file and the line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/Errors.h"
#include "trace/TraceDiff.h"

namespace vp {
namespace {

// How a row must end: Equal means DiffTraces returns 0, Differ means it returns 1, and Refused
// means it throws InputError instead of returning.
enum class Want { Equal, Differ, Refused };

struct Case {
  const char *what;
  std::string a;    // A's only line
  std::string b;    // B's only line
  Want want;        // DiffTraces(A, B)
  std::string said; // Refused: part of the error line (about B; about A when both are the same)
};

// Builds `s` repeated `n` times; n = 0 gives an empty string. The table uses it for inputs too
// long to write out, such as 400 digits or 200,000 brackets.
std::string Repeat(const std::string &s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

// An event whose field `a` nests `depth` - 1 arrays inside the event's object.
std::string Nested(size_t depth) {
  // The event's own object is level 1, so Nested(64) has 63 arrays and is 64 levels deep. `depth`
  // must be at least 2: 1 leaves the field without a value, and 0 wraps around in the unsigned
  // subtraction.
  return "{\"ev\":\"x\",\"a\":" + Repeat("[", depth - 1) + Repeat("]", depth - 1) + "}";
}

// Owns a file on disk for as long as the object lives: the constructor writes it and the
// destructor removes it.
class TempFile {
public:
  // The process id keeps test processes that run at the same time apart, and `name` keeps the two
  // sides of one row apart. Two live objects with the same name in one process would share a file.
  TempFile(const std::string &name, const std::string &text)
      : path_((std::filesystem::temp_directory_path() /
               ("cpboot-diff-test-" + std::to_string(::getpid()) + "-" + name))
                  .string()) {
    // Binary mode keeps a carriage return or NUL byte as given. The stream is a temporary,
    // destroyed at the end of the statement, so the text is flushed and the file closed before
    // anyone reads the path.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  // A copy would remove the same file a second time, or while the other object still needs it.
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

TEST(TraceDiff, TableOfLines) {
  // The length is passed because a constructor taking only the pointer would stop at the NUL: 12
  // bytes of object, 1 NUL and 7 bytes of text make 20.
  const std::string nul("{\"ev\":\"end\"}\0garbage", 20);
  // Several rows tell exact comparison from rounding or from fixed-width integers. 2^53 + 1
  // becomes 2^53 as a double, yet the two must differ. 10e99999999999999999999 is 10 times a power
  // whose exponent is one short of 10^20, so it equals 1e100000000000000000000, and neither
  // exponent fits in 64 bits. The escaped backslash rows check that the quote after `\\` closes
  // the string, so that the number behind it is still compared as a number.
  const std::vector<Case> cases = {
      // equal
      {"the same event", R"({"ev":"end","t_us":0})", R"({"ev":"end","t_us":0})", Want::Equal, ""},
      {"1 and 1.0", R"({"v":1})", R"({"v":1.0})", Want::Equal, ""},
      {"1 and 10e-1 and 0.1E+1", R"({"v":[1,1]})", R"({"v":[10e-1,0.1E+1]})", Want::Equal, ""},
      {"-0, 0 and 0.0e7", R"({"v":[0,0]})", R"({"v":[-0,0.0e7]})", Want::Equal, ""},
      {"1200 and 12e2", R"({"v":1200})", R"({"v":12e2})", Want::Equal, ""},
      {"2^64 - 1 and itself", R"({"v":18446744073709551615})", R"({"v":18446744073709551615})",
       Want::Equal, ""},
      {"-2^63 and itself", R"({"v":-9223372036854775808})", R"({"v":-9223372036854775808})",
       Want::Equal, ""},
      {"a huge power of ten written two ways", R"({"v":1e100000000000000000000})",
       R"({"v":10e99999999999999999999})", Want::Equal, ""},
      {"a tiny power of ten written two ways", R"({"v":1e-100000000000000000000})",
       R"({"v":0.01e-99999999999999999998})", Want::Equal, ""},
      {"white space around the object", R"({"v":1})", " \t{ \"v\" : 1 } \t", Want::Equal, ""},
      {"a carriage return at the end", R"({"v":1})", "{\"v\":1}\r", Want::Equal, ""},
      {"a repeated key: the last value", R"({"v":2})", R"({"v":1,"v":2})", Want::Equal, ""},
      {"nesting at the limit", Nested(64), Nested(64), Want::Equal, ""},
      {"beyond a double's range, written two ways", R"({"v":[1e400,-2e-400]})",
       R"({"v":[10E399,-0.2e-399]})", Want::Equal, ""},
      {"digits in strings are text", R"({"1":"2 3.0","s":"\\","v":4})",
       R"({"1":"2 3.0","s":"\\","v":4.0})", Want::Equal, ""},
      // different
      {"2^53 + 1 and 2^53", R"({"v":9007199254740993})", R"({"v":9007199254740992})", Want::Differ,
       ""},
      {"2^53 + 1 and 2^53 written as a fraction", R"({"v":9007199254740993})",
       R"({"v":9007199254740992.0})", Want::Differ, ""},
      {"2^64 - 1 and 2^64", R"({"v":18446744073709551615})", R"({"v":18446744073709551616})",
       Want::Differ, ""},
      {"-2^63 and -2^63 - 1", R"({"v":-9223372036854775808})", R"({"v":-9223372036854775809})",
       Want::Differ, ""},
      {"30-digit integers one apart", R"({"v":123456789012345678901234567890})",
       R"({"v":123456789012345678901234567891})", Want::Differ, ""},
      {"decimals one double apart", R"({"v":0.1})", R"({"v":0.10000000000000001})", Want::Differ,
       ""},
      {"huge powers of ten one apart", R"({"v":1e100000000000000000000})",
       R"({"v":1e100000000000000000001})", Want::Differ, ""},
      {"a number and a number's text", R"({"v":1})", R"({"v":"1e0"})", Want::Differ, ""},
      {"1 and -1", R"({"v":1})", R"({"v":-1})", Want::Differ, ""},
      {"400-digit integers one apart", "{\"v\":" + Repeat("9", 400) + "}",
       "{\"v\":" + Repeat("9", 399) + "8}", Want::Differ, ""},
      {"3.0 in a string and 3 in a string", R"({"v":"3.0"})", R"({"v":"3"})", Want::Differ, ""},
      {"a number after an escaped backslash", R"({"s":"\\","v":1})", R"({"s":"\\","v":2})",
       Want::Differ, ""},
      {"fields in another order", R"({"a":1,"b":2})", R"({"b":2,"a":1})", Want::Differ, ""},
      // refused
      {"nesting one past the limit", Nested(64), Nested(65), Want::Refused, "deeper than 64"},
      {"200,000 levels", Nested(200000), Nested(200000), Want::Refused, "deeper than 64"},
      {"150,000 objects", Nested(64), Repeat("{\"a\":", 150000) + "1" + Repeat("}", 150000),
       Want::Refused, "deeper than 64"},
      {"a NUL byte after the object", R"({"ev":"end"})", nul, Want::Refused, "NUL byte"},
      {"a NUL byte alone after the object", R"({"ev":"end"})",
       std::string("{\"ev\":\"end\"}\0", 13), Want::Refused, "NUL byte"},
      {"a second object after the object", R"({"v":1})", R"({"v":1} {"v":1})", Want::Refused,
       "not a JSON object"},
      {"a word after the object", R"({"v":1})", R"({"v":1}x)", Want::Refused, "not a JSON object"},
      {"a comma after the object", R"({"v":1})", R"({"v":1},)", Want::Refused, "not a JSON object"},
      {"an array", R"({"v":1})", "[1]", Want::Refused, "not a JSON object"},
      {"an empty line", R"({"v":1})", "", Want::Refused, "not a JSON object"},
      {"a number with nothing after its point", R"({"v":1})", R"({"v":1.})", Want::Refused,
       "not a JSON object"},
      {"a number with a leading zero", R"({"v":1})", R"({"v":01})", Want::Refused,
       "not a JSON object"},
      {"a minus alone", R"({"v":1})", R"({"v":-})", Want::Refused, "not a JSON object"},
      {"a plus sign", R"({"v":1})", R"({"v":+1})", Want::Refused, "not a JSON object"},
      {"a point first", R"({"v":1})", R"({"v":.5})", Want::Refused, "not a JSON object"},
      {"an exponent without digits", R"({"v":1})", R"({"v":1e+})", Want::Refused,
       "not a JSON object"},
      {"a point before the exponent", R"({"v":1})", R"({"v":1.e5})", Want::Refused,
       "not a JSON object"},
      {"two numbers", R"({"v":1})", R"({"v":1-2})", Want::Refused, "not a JSON object"},
      {"a second point", R"({"v":1})", R"({"v":1.5.3})", Want::Refused, "not a JSON object"},
      {"a second exponent", R"({"v":1})", R"({"v":1e5E3})", Want::Refused, "not a JSON object"},
      {"a point after the exponent", R"({"v":1})", R"({"v":1e5.3})", Want::Refused,
       "not a JSON object"},
      {"a leading zero before a point", R"({"v":1})", R"({"v":00.5})", Want::Refused,
       "not a JSON object"},
      {"a letter after a number", R"({"v":1})", R"({"v":1x})", Want::Refused, "not a JSON object"},
      {"a number as a key", R"({"v":1})", R"({1:1})", Want::Refused, "not a JSON object"},
      {"an unterminated string", R"({"v":1})", R"({"v":"1})", Want::Refused, "not a JSON object"},
  };
  for (const Case &c : cases) {
    // The added newline makes an empty `b` a file with one empty line, not a file without lines.
    // Both files go at the end of each pass, so the next row can use the same names.
    const TempFile a("a.jsonl", c.a + "\n");
    const TempFile b("b.jsonl", c.b + "\n");
    std::ostringstream out;
    try {
      const int rc = DiffTraces(a.path(), b.path(), out);
      // The output is cut to 300 characters because some rows hold hundreds of thousands. A
      // Refused row expects 1 here too, so returning 1 does not fail this check; the next one
      // catches it.
      EXPECT_EQ(rc, c.want == Want::Equal ? 0 : 1) << c.what << "\n" << out.str().substr(0, 300);
      EXPECT_NE(c.want, Want::Refused) << c.what << ": not refused";
    } catch (const InputError &e) {
      const std::string line = e.describe();
      EXPECT_EQ(c.want, Want::Refused) << c.what << ": " << line;
      // When both sides are the same bad line, as with 200,000 levels, the error must name A; in
      // the other Refused rows A is good and the error must name B.
      const std::string &named = c.a == c.b ? a.path() : b.path();
      // rfind with position 0 can match only at the start, so this tests a prefix. The line number
      // is 1 since each file has a single line.
      EXPECT_EQ(line.rfind(named + ":1: ", 0), 0u) << c.what << ": " << line;
      EXPECT_NE(line.find(c.said), std::string::npos) << c.what << ": " << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << c.what;
    }
  }
}

} // namespace
} // namespace vp
