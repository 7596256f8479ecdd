/*
 * Turns the text of a line map into a LineMap, one line at a time, and throws InputError at the
 * first thing that is wrong, so a caller never gets a partly read map. The first line must be the
 * exact header; after it, the first word of a line picks the record. Order matters: 'code' comes
 * before the instructions, and a file or function before the first frame that names it, because
 * each index is checked against the tables as read so far.
 */
#include "cover/LineMap.h"

#include <charconv>
#include <sstream>

#include "common/Errors.h"
#include "common/InputFile.h"

namespace vp::cover {
namespace {

// Far more than the image's code can need (a map of it takes some 15 KiB).
constexpr size_t kMaxMapBytes = 16u << 20;
constexpr size_t kMaxFrames = 64; // inlined functions at one instruction
constexpr uint32_t kMaxLine = 1u << 24;

// Ties error messages to one line of the map. It keeps a reference to the path, so it must not
// outlive that string; ReadLineMap makes a new one for each line.
class Reader {
public:
  Reader(const std::string &path, int line) : path_(path), line_(line) {}
  [[noreturn]] void fail(const std::string &what) const { throw InputError(path_, line_, what); }
  // `limit` is exclusive and the whole field must be digits of `base`: with limit 3, "2" passes,
  // while "3", "2x", "-1" and an empty field fail. A limit of 0 refuses everything.
  uint32_t number(std::string_view s, int base, uint32_t limit, const char *what) const {
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v >= limit) {
      fail(std::string("bad ") + what);
    }
    return v;
  }

private:
  const std::string &path_;
  int line_;
};

// The next field of `rest` up to a space; `rest` keeps what follows the space.
std::string_view Field(std::string_view &rest) {
  const size_t sp = rest.find(' ');
  std::string_view f = rest.substr(0, sp);
  // Without a space, sp + 1 would wrap to 0 and the last field would come back again on the next
  // call.
  rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
  return f;
}

// True for an empty string too, so the caller checks the length itself.
bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

} // namespace

LineMap ReadLineMap(const std::string &path) {
  const std::string text = ReadInputFile(path, kMaxMapBytes);
  LineMap map;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  bool haveCode = false;
  while (std::getline(in, raw)) {
    ++lineNo;
    const Reader r(path, lineNo);
    std::string_view rest = raw;
    const std::string_view kind = Field(rest);
    if (lineNo == 1) {
      if (raw != "cpboot-lines 1") {
        r.fail("not a line map of cpboot (expected 'cpboot-lines 1')");
      }
      continue;
    }
    if (kind == "code") {
      if (haveCode) {
        r.fail("a second 'code' record");
      }
      map.codeSize = r.number(Field(rest), 10, 1u << 30, "code size");
      map.codeSha256 = std::string(Field(rest));
      if (map.codeSha256.size() != 64 || !IsHex(map.codeSha256) || !rest.empty()) {
        r.fail("bad SHA-256 of the code");
      }
      haveCode = true;
    } else if (kind == "file" || kind == "fn") {
      std::vector<std::string> &names = kind == "file" ? map.files : map.functions;
      // The written index must equal the number of names so far (0, then 1, and so on), which
      // makes it the name's position in the vector.
      if (r.number(Field(rest), 10, UINT32_MAX, "index") != names.size()) {
        r.fail("index out of order");
      }
      if (rest.empty()) {
        r.fail("a name is missing");
      }
      // The name is all the rest of the line, so it may contain spaces.
      names.emplace_back(rest);
    } else if (kind == "at" || kind == "nl") {
      if (!haveCode) {
        r.fail("an instruction before the 'code' record");
      }
      LineRow row;
      row.ownLine = kind == "at";
      row.offset = r.number(Field(rest), 16, map.codeSize, "offset");
      // Equal offsets are refused too: an instruction has one row.
      if (!map.rows.empty() && row.offset <= map.rows.back().offset) {
        r.fail("offsets out of order");
      }
      while (!rest.empty()) {
        std::string_view frame = Field(rest);
        LineFrame f;
        const size_t a = frame.find(':');
        // A missing first colon is passed on as npos, so the one test below covers both.
        const size_t b = a == std::string_view::npos ? a : frame.find(':', a + 1);
        if (b == std::string_view::npos) {
          r.fail("bad frame (expected FILE:LINE:FN)");
        }
        std::string_view fnPart = frame.substr(b + 1);
        // "3:120:7:e" splits at the first two colons into 3, 120 and "7:e"; the suffix sets
        // `entry` and leaves 7.
        if (fnPart.size() >= 2 && fnPart.substr(fnPart.size() - 2) == ":e") {
          f.entry = true;
          fnPart.remove_suffix(2);
        }
        f.file = r.number(frame.substr(0, a), 10, static_cast<uint32_t>(map.files.size()), "file");
        f.line = r.number(frame.substr(a + 1, b - a - 1), 10, kMaxLine, "line");
        f.fn = r.number(fnPart, 10, static_cast<uint32_t>(map.functions.size()), "function");
        // number() only checks the upper bound, and lines count from 1.
        if (f.line == 0) {
          r.fail("bad line");
        }
        // Tested before the push, so 64 frames are accepted and the 65th is refused.
        if (row.frames.size() == kMaxFrames) {
          r.fail("too many frames");
        }
        row.frames.push_back(f);
      }
      if (row.frames.empty()) {
        r.fail("an instruction without a place");
      }
      map.rows.push_back(std::move(row));
    } else {
      r.fail("unknown record " + std::string(kind.substr(0, 32)));
    }
  }
  // No line was read at all, so the header check in the loop never ran.
  if (lineNo == 0) {
    throw InputError(path, 0, "empty, not a line map");
  }
  if (!haveCode || map.rows.empty()) {
    throw InputError(path, 0, "no code described");
  }
  return map;
}

} // namespace vp::cover
