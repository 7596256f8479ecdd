#include "scenario/TomlShape.h"

#include <string>

#include "common/Errors.h"

namespace vp {
namespace {

bool BareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '+';
}

class ShapeScan {
public:
  ShapeScan(std::string_view text, const std::string &path) : s_(text), path_(path) {}

  void run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      checkAscii(c);
      if (c == '\n') {
        ++line_;
        ++i_;
        endPart(); // a key never spans lines, so a run of dotted parts ends here
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_; // whitespace may sit around the dots of a key
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') {
          ++i_;
        }
      } else if (c == '"' || c == '\'') {
        string(c);
        part();
      } else if (BareKeyChar(c)) {
        while (i_ < s_.size() && BareKeyChar(s_[i_])) {
          ++i_;
        }
        part();
      } else if (c == '.') {
        ++i_;
        afterDot_ = true;
      } else {
        if (c == '[' || c == '{') {
          if (++depth_ > kMaxNesting) {
            fail("brackets nest deeper than " + std::to_string(kMaxNesting) + " levels");
          }
        } else if ((c == ']' || c == '}') && depth_ > 0) {
          --depth_;
        }
        ++i_;
        endPart();
      }
    }
  }

private:
  [[noreturn]] void fail(const std::string &what) const { throw InputError(path_, line_, what); }

  // toml++ 3.3 looks some non-ASCII characters up in a table that it takes to be complete and
  // is not (U+00E9 in a quoted key, for one): that road is undefined behaviour. Scenario files
  // need none but in comments.
  void checkAscii(char c) const {
    if (static_cast<unsigned char>(c) >= 0x80) {
      fail("a non-ASCII character outside a comment");
    }
  }

  // A bare or quoted part: it continues the run when a dot came just before it.
  void part() {
    parts_ = afterDot_ ? parts_ + 1 : 1;
    afterDot_ = false;
    if (parts_ > kMaxKeyParts) {
      fail("a dotted key has more than " + std::to_string(kMaxKeyParts) + " parts");
    }
  }
  void endPart() {
    parts_ = 0;
    afterDot_ = false;
  }

  // Skips a string that starts at i_ with `quote`: one-line or multi-line (three quotes), with
  // backslash escapes in basic strings only. An unterminated string ends the scan.
  void string(char quote) {
    const bool multi = s_.compare(i_, 3, std::string(3, quote)) == 0;
    i_ += multi ? 3 : 1;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      checkAscii(c);
      if (c == '\\' && quote == '"') {
        if (i_ + 1 < s_.size()) {
          checkAscii(s_[i_ + 1]);
          line_ += s_[i_ + 1] == '\n' ? 1 : 0;
        }
        i_ += 2;
      } else if (c == '\n') {
        ++line_;
        ++i_;
        if (!multi) {
          return; // the parser reports the broken string
        }
      } else if (c == quote && (!multi || s_.compare(i_, 3, std::string(3, quote)) == 0)) {
        i_ += multi ? 3 : 1;
        // A multi-line string may end with up to two more quotes of its own.
        while (multi && i_ < s_.size() && s_[i_] == quote) {
          ++i_;
        }
        return;
      } else {
        ++i_;
      }
    }
  }

  std::string_view s_;
  const std::string &path_;
  size_t i_ = 0;
  int line_ = 1;
  unsigned depth_ = 0;
  unsigned parts_ = 0;
  bool afterDot_ = false;
};

} // namespace

void CheckTomlShape(std::string_view text, const std::string &path) {
  if (text.size() > kMaxScenarioBytes) {
    throw InputError(path, 0,
                     "the file is larger than " + std::to_string(kMaxScenarioBytes >> 20) + " MiB");
  }
  ShapeScan(text, path).run();
}

} // namespace vp
