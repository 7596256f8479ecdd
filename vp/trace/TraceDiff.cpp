#include "trace/TraceDiff.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Errors.h"
#include "common/Printable.h"
#include "trace/JsonText.h"
#include "trace/Trace.h"

namespace vp {
namespace {

constexpr size_t kMaxLine = 1u << 20;
// Arrays and objects within one another on a line, the event's own object included. A trace
// nests three deep; the limit keeps a hostile line from exhausting the stack of the comparison.
constexpr size_t kMaxDepth = 64;

// `digits` (a decimal magnitude without leading zeros) plus `k`, or minus `k` when `add` is false
// (then `k` is less than the magnitude).
std::string AddToDecimal(std::string digits, uint64_t k, bool add) {
  for (size_t i = digits.size(); i-- > 0 && k != 0;) {
    int v = digits[i] - '0';
    const int kd = static_cast<int>(k % 10);
    k /= 10;
    v += add ? kd : -kd;
    if (v >= 10 || v < 0) {
      v += v < 0 ? 10 : -10;
      ++k; // the carry, or the borrow
    }
    digits[i] = static_cast<char>('0' + v);
  }
  if (k != 0) {
    digits.insert(0, std::to_string(k));
  }
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// The exact value of a JSON number token, written one way for every way of writing it: the
// sign, the significant digits without trailing zeros, `e` and the power of ten, each exact
// however long ("1", "1.0", "10e-1" and "0.1e1" give "1e0"; "-0" and "0.0" give "0"). Two tokens
// give the same text exactly when they are the same number.
std::string CanonicalNumber(std::string_view t) {
  const bool negative = !t.empty() && t[0] == '-';
  size_t i = negative ? 1 : 0;
  std::string digits;
  int64_t scale = 0; // the value is digits * 10^(scale + exponent)
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    digits.push_back(t[i]);
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      digits.push_back(t[i]);
      --scale;
    }
  }
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    return "0";
  }
  const size_t last = digits.find_last_not_of('0');
  scale += static_cast<int64_t>(digits.size() - 1 - last);
  digits = digits.substr(first, last + 1 - first);

  bool expNegative = false;
  std::string exp;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      expNegative = t[i] == '-';
      ++i;
    }
    exp = std::string(t.substr(i));
    const size_t nz = exp.find_first_not_of('0');
    exp = nz == std::string::npos ? "" : exp.substr(nz);
  }
  // The power of ten: exponent + scale, exactly (the scale is bounded by the line's length; the
  // exponent is not).
  std::string power;
  if (exp.size() <= 17) {
    const int64_t e = exp.empty() ? 0 : std::stoll(exp);
    power = std::to_string((expNegative ? -e : e) + scale);
  } else { // |exponent| >= 10^17 > |scale|: the sign is the exponent's
    const bool add = (scale >= 0) != expNegative;
    const uint64_t k = static_cast<uint64_t>(scale < 0 ? -scale : scale);
    power = (expNegative ? "-" : "") + AddToDecimal(exp, k, add);
  }
  return (negative ? "-" : "") + digits + "e" + power;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the JSON number at `s[i]`, the longest that the grammar
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? takes there; 0 when none starts there.
size_t NumberLength(std::string_view s, size_t i) {
  size_t j = i;
  if (j < s.size() && s[j] == '-') {
    ++j;
  }
  if (j >= s.size() || !IsDigit(s[j])) {
    return 0;
  }
  if (s[j++] != '0') {
    while (j < s.size() && IsDigit(s[j])) {
      ++j;
    }
  }
  if (j + 1 < s.size() && s[j] == '.' && IsDigit(s[j + 1])) {
    for (j += 2; j < s.size() && IsDigit(s[j]);) {
      ++j;
    }
  }
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) {
      ++k;
    }
    if (k < s.size() && IsDigit(s[k])) {
      for (j = k + 1; j < s.size() && IsDigit(s[j]);) {
        ++j;
      }
    }
  }
  return j - i;
}

// `line` with every number outside strings replaced by 0, and the canonical text of each number
// replaced, in order; nullopt when a number is followed by anything but white space, `,`, `]`,
// `}` or the end (the line is then no JSON: `1.5.3` must not become `0.0`). The parser then never
// meets a number too large for it (it refuses one beyond a double's range and rounds one beyond
// 64 bits), and the line is JSON after the replacement exactly when it was before.
std::optional<std::string> ReplaceNumbers(std::string_view line,
                                          std::vector<std::string> &numbers) {
  std::string out;
  out.reserve(line.size());
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      out.push_back(c);
      if (c == '\\' && i + 1 < line.size()) {
        out.push_back(line[++i]);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    const size_t n = c == '"' ? 0 : NumberLength(line, i);
    if (n == 0) {
      inString = c == '"';
      out.push_back(c);
      continue;
    }
    const size_t end = i + n;
    if (end < line.size() &&
        std::string_view(" \t\n\r,]}").find(line[end]) == std::string_view::npos) {
      return std::nullopt;
    }
    numbers.push_back(CanonicalNumber(line.substr(i, n)));
    out.push_back('0');
    i = end - 1;
  }
  return out;
}

// Builds an event from the parser's SAX calls on a line from ReplaceNumbers, as the DOM parser
// does (a repeated key keeps its place and takes the last value), but with every number held as
// its canonical text (`numbers`, in order) in a binary value, which no JSON text produces:
// numbers then compare exactly, however large or long, and never equal a string. Stops at
// nesting deeper than kMaxDepth.
class EventBuilder {
public:
  explicit EventBuilder(std::vector<std::string> &&numbers) : numbers_(std::move(numbers)) {}
  // The callbacks have the names that the parser's SAX interface calls.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t) { return number(); }
  bool number_unsigned(Json::number_unsigned_t) { return number(); }
  bool number_float(Json::number_float_t, const std::string &) { return number(); }
  bool string(std::string &v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t &) { return false; } // not in JSON text
  bool start_object(size_t) { return open(Json::object()); }
  bool key(std::string &k) {
    member_ = &(*open_.back())[k];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(size_t) { return open(Json::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string &, const Json::exception &) { return false; }
  // NOLINTEND(readability-identifier-naming)

  Json &result() { return root_; }
  bool tooDeep() const { return tooDeep_; }
  // Every number of the line was met (as it must be, on a line that parsed).
  bool tookAllNumbers() const { return nextNumber_ == numbers_.size(); }

private:
  // The next number of the line (every one of them is a 0 to the parser).
  bool number() {
    if (nextNumber_ >= numbers_.size()) {
      return false;
    }
    const std::string &text = numbers_[nextNumber_++];
    return put(Json::binary(Json::binary_t::container_type(text.begin(), text.end())));
  }
  // Places `v` where the parser is (the top, the next element of an array or the value of the
  // last key); the place it took.
  Json *place(Json &&v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    if (open_.back()->is_array()) {
      open_.back()->push_back(std::move(v));
      return &open_.back()->back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool put(Json &&v) {
    place(std::move(v));
    return true;
  }
  bool open(Json &&container) {
    if (open_.size() >= kMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  std::vector<std::string> numbers_;
  size_t nextNumber_ = 0;
  Json root_;
  std::vector<Json *> open_; // the arrays and objects not yet closed, outermost first
  Json *member_ = nullptr;
  bool tooDeep_ = false;
};

// A trace file read one event at a time.
class Reader {
public:
  explicit Reader(const std::string &path) : path_(path) {
    file_ = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
      throw InputError(path, 0, std::string("cannot open: ") + std::strerror(errno));
    }
  }
  ~Reader() {
    if (file_ != nullptr && file_ != stdin) {
      std::fclose(file_);
    }
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // The next event's line, or nothing at the end of the file.
  std::optional<std::string> next() {
    std::string line;
    int c;
    bool any = false;
    while ((c = std::fgetc(file_)) != EOF) {
      any = true;
      if (c == '\n') {
        break;
      }
      if (line.size() >= kMaxLine) {
        throw InputError(path_, line_ + 1, "line longer than 1 MiB: not a trace");
      }
      line.push_back(static_cast<char>(c));
    }
    if (std::ferror(file_)) {
      throw InputError(path_, line_ + 1, "cannot read the file");
    }
    if (!any) {
      return std::nullopt;
    }
    ++line_;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  }

  // The event of `line` (its numbers as EventBuilder holds them), or InputError: for a line that
  // is not exactly one JSON object (nothing but white space may follow it), a NUL byte, or
  // nesting deeper than kMaxDepth.
  Json parse(const std::string &line) const {
    // The parser would take a NUL byte for the end of its input and ignore what follows.
    if (line.find('\0') != std::string::npos) {
      throw InputError(path_, line_, "a NUL byte in the line: not a JSON Lines trace");
    }
    std::vector<std::string> numbers;
    const std::optional<std::string> zeroed = ReplaceNumbers(line, numbers);
    EventBuilder event(std::move(numbers));
    const bool parsed = zeroed && Json::sax_parse(*zeroed, &event) && event.tookAllNumbers();
    if (event.tooDeep()) {
      throw InputError(path_, line_,
                       "arrays and objects nested deeper than " + std::to_string(kMaxDepth) +
                           " levels: not a JSON Lines trace");
    }
    if (!parsed || !event.result().is_object()) {
      throw InputError(path_, line_, "not a JSON object: not a JSON Lines trace");
    }
    return std::move(event.result());
  }

  int line() const { return line_; }

private:
  std::string path_;
  std::FILE *file_;
  int line_ = 0;
};

// A line as the text trace shows its event, or as it is when it is not an event of the tool's.
std::string Shown(const std::string &line) {
  const std::optional<std::string> text = TextLineOfJson(line);
  return text ? *text : Printable(line);
}

} // namespace

int DiffTraces(const std::string &a, const std::string &b, std::ostream &out, size_t context) {
  Reader ra(a);
  Reader rb(b);
  std::deque<std::string> before;
  for (size_t event = 1;; ++event) {
    std::optional<std::string> la = ra.next();
    std::optional<std::string> lb = rb.next();
    if (!la && !lb) {
      return 0;
    }
    bool same = false;
    if (la && lb) { // A's line first, so that a malformed line of A is the one named
      const Json ea = ra.parse(*la);
      same = ea == rb.parse(*lb);
    }
    if (same) {
      before.push_back(*la);
      if (before.size() > context) {
        before.pop_front();
      }
      continue;
    }
    out << Printable(a) << " and " << Printable(b) << " differ at event " << event << ":\n";
    size_t n = event - before.size();
    for (const std::string &l : before) {
      out << "  " << n++ << "  " << Shown(l) << '\n';
    }
    // Where the two differ in a field that the text line does not show, the lines themselves.
    const bool sameText = la && lb && Shown(*la) == Shown(*lb);
    const auto differing = [&](const std::optional<std::string> &l, const std::string &path) {
      return !l ? "(end of " + Printable(path) + ")" : sameText ? Printable(*l) : Shown(*l);
    };
    out << "- " << event << "  " << differing(la, a) << '\n';
    out << "+ " << event << "  " << differing(lb, b) << '\n';
    for (size_t k = 1; k <= context; ++k) {
      la = la ? ra.next() : std::nullopt;
      lb = lb ? rb.next() : std::nullopt;
      if (la) {
        out << "- " << event + k << "  " << Shown(*la) << '\n';
      }
      if (lb) {
        out << "+ " << event + k << "  " << Shown(*lb) << '\n';
      }
    }
    return 1;
  }
}

} // namespace vp
