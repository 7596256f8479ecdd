/*
 * Formats trace records as JSON Lines: kind and time first (EmitHead), then the fields of that
 * kind (EmitRest). Both are templates over the output, a std::string for AppendJson and for lines
 * of unbounded length, or memory reserved in the output buffer for the rest. Repeated polls often
 * differ only in their time, so onEvent keeps the last text after the time for accesses and for
 * PPI calls and copies it when the key from tailOf matches. A field added to those lines must
 * enter that key too, or an outdated text would be copied.
 */
#include "trace/JsonlSink.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "scenario/EfiStatusNames.h"
#include "scenario/RegisterMap.h"
#include "support/Guid.h"
#include "support/Hex.h"

namespace vp {
namespace {

// Entry t is 10 to the power t. 10^19 is the largest that fits 64 bits, and DecimalDigits reaches
// no further: 64 * 1233 >> 12 is 19.
constexpr uint64_t kPowersOf10[20] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull,
                                      10000000000000000000ull};

// The number of decimal digits of v: from its bit length (times log10(2), about 1233 / 4096),
// one less when v lies below that power of ten. v | 1 counts 0 as one digit and changes no other
// count (powers of ten are even).
unsigned DecimalDigits(uint64_t v) {
  // Setting the low bit also keeps __builtin_clzll from being called with 0, which is undefined.
  // For 999 and 1000 the bit length is 10 and t is 12330 >> 12 = 3; 999 lies below 1000 and gets 3
  // digits, 1001 (from 1000) does not and gets 4.
  const uint64_t odd = v | 1;
  const auto t = static_cast<unsigned>((64 - __builtin_clzll(odd)) * 1233) >> 12;
  return t + 1 - (odd < kPowersOf10[t] ? 1 : 0);
}

// "00" to "99", two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233"
    "34353637383940414243444546474849505152535455565758596061626364656667"
    "6869707172737475767778798081828384858687888990919293949596979899";

// The digits of v, written backwards from `end`; U is as wide as v needs (32-bit arithmetic is
// the cheaper where it suffices).
template <class U> [[gnu::always_inline]] inline void DigitsBefore(char *end, U v) {
  // Takes two digits per division. For 12345 it writes 45, then 23, and leaves 1; the pair 45
  // stands at index 90 of the table.
  while (v >= 100) {
    const auto pair = static_cast<size_t>(v % 100) * 2;
    v /= 100;
    *--end = kDigitPairs[pair + 1];
    *--end = kDigitPairs[pair];
  }
  // A single digit left over is written alone, since the pair table would put a zero before it.
  if (v >= 10) {
    *--end = kDigitPairs[v * 2 + 1];
    *--end = kDigitPairs[v * 2];
  } else {
    *--end = static_cast<char>('0' + v);
  }
}

template <class Out> [[gnu::always_inline]] inline void Number(Out &o, uint64_t v) {
  // The count must be exact, because the digits are filled in from the end: one too many would
  // leave a byte unwritten at the front, one too few would overwrite the text before the number.
  const unsigned n = DecimalDigits(v);
  char *end = o.grab(n) + n;
  if (v <= UINT32_MAX) {
    DigitsBefore(end, static_cast<uint32_t>(v));
  } else {
    DigitsBefore(end, v);
  }
}

// The small writers below are always inlined: the line's end pointer then stays in a register
// from one field to the next.

// A string literal as it stands.
template <class Out, size_t N> [[gnu::always_inline]] inline void Lit(Out &o, const char (&s)[N]) {
  // N counts the literal's closing NUL, which must not reach the line.
  o.append(s, N - 1);
}

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14,
  // so three; 0xF0 >> 3 is 30, so four. A continuation byte such as 0x80 matches none and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // Also turns away a sequence cut off by the end of the string, and the first bytes 0xC0 and
  // 0xC1, which could only spell ASCII in two bytes.
  if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return n;
}

// True when the string can be copied without looking at each byte again: ASCII with no control
// character, quote or backslash. An empty string qualifies.
bool Plain(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || c == '"' || c == '\\') {
      return false;
    }
  }
  return true;
}

// A JSON string; bytes that are not valid UTF-8 become U+FFFD.
template <class Out> void String(Out &o, std::string_view s) {
  o.push_back('"');
  if (Plain(s)) {
    o.append(s);
    o.push_back('"');
    return;
  }
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = Utf8Length(s, i);
      // Only the offending byte is replaced and the scan resumes at the next one, so in 0xC3
      // followed by 'A' the 'A' survives.
      if (n == 0) {
        o.append("\xEF\xBF\xBD");
        ++i;
      } else {
        o.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
    case '"':
      o.append("\\\"");
      break;
    case '\\':
      o.append("\\\\");
      break;
    case '\b':
      o.append("\\b");
      break;
    case '\f':
      o.append("\\f");
      break;
    case '\n':
      o.append("\\n");
      break;
    case '\r':
      o.append("\\r");
      break;
    case '\t':
      o.append("\\t");
      break;
    default:
      if (c < 0x20) {
        char b[8];
        std::snprintf(b, sizeof b, "\\u%04x", c);
        o.append(b);
      } else {
        o.push_back(static_cast<char>(c));
      }
    }
    ++i;
  }
  o.push_back('"');
}

// Begins with a comma, so it can only follow another member of the same object. The key is not
// escaped and must be plain text.
template <class Out, size_t N>
[[gnu::always_inline]] inline void Key(Out &o, const char (&key)[N]) {
  o.push_back(',');
  o.push_back('"');
  Lit(o, key);
  o.push_back('"');
  o.push_back(':');
}

template <class Out, size_t N>
[[gnu::always_inline]] inline void NumField(Out &o, const char (&key)[N], uint64_t v) {
  Key(o, key);
  Number(o, v);
}

template <class Out, size_t N> void StrField(Out &o, const char (&key)[N], std::string_view v) {
  Key(o, key);
  String(o, v);
}

template <class Out, size_t N>
void StatusField(Out &o, const char (&key)[N], const TraceStatus &s) {
  // The returned name may lie in this buffer, so it is written out before the function returns.
  char b[40];
  StrField(o, key, EfiStatusNameInto(s.code, s.error, b, sizeof b));
}

template <class Out, size_t N>
void GuidField(Out &o, const char (&key)[N], const uint8_t guid[16]) {
  StrField(o, key, support::FormatGuid(guid));
}

// The writers take any output with std::string's push_back and append, so these keep the
// standard names; grab(n) hands out the next n bytes to fill.
// NOLINTBEGIN(readability-identifier-naming)

// Writes into memory that the caller made large enough.
struct RawOut {
  // The next free byte. onEvent reads it back to learn where the line ends.
  char *p;
  void push_back(char c) { *p++ = c; }
  void append(const char *s, size_t n) {
    std::memcpy(p, s, n);
    p += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  char *grab(size_t n) {
    char *at = p;
    p += n;
    return at;
  }
};

struct StringOut {
  std::string &s;
  void push_back(char c) { s.push_back(c); }
  void append(const char *v, size_t n) { s.append(v, n); }
  void append(std::string_view v) { s.append(v.data(), v.size()); }
  // The pointer is good only until the string grows again, so the bytes must be filled before the
  // next write.
  char *grab(size_t n) {
    s.resize(s.size() + n);
    return &s[s.size() - n];
  }
};
// NOLINTEND(readability-identifier-naming)

// The parts of a line that depend on one name alone, made once from the names: each kind's
// opening up to the time, each function's fn field, each services reference as a JSON string,
// each register of the map's reg field. A name out of the tables' range is written as it comes.
class Fragments {
public:
  // Each fragment is made by the same writers that the fallbacks below use, so a name reads the
  // same whether it comes from a table or not.
  Fragments() {
    for (size_t i = 0; i < kKinds; ++i) {
      StringOut o{kind_[i]};
      Lit(o, "{\"ev\":");
      String(o, EventKindName(static_cast<EventKind>(i)));
      Lit(o, ",\"t_us\":");
    }
    for (size_t i = 0; i < kFns; ++i) {
      StringOut o{fn_[i]};
      StrField(o, "fn", TraceFnName(static_cast<TraceFn>(i)));
    }
    for (size_t i = 0; i < kServices; ++i) {
      StringOut o{services_[i]};
      String(o, ServicesRefName(static_cast<ServicesRef>(i)));
    }
    // reg_ runs parallel to the register table, so an entry's position there is its fragment's
    // index.
    regs_ = Registers(regCount_);
    reg_.resize(regCount_);
    for (size_t i = 0; i < regCount_; ++i) {
      StringOut o{reg_[i]};
      StrField(o, "reg", regs_[i].name);
    }
  }

  template <class Out> [[gnu::always_inline]] void kind(Out &o, EventKind k) const {
    const auto i = static_cast<size_t>(k);
    if (i < kKinds) {
      o.append(kind_[i]);
    } else {
      Lit(o, "{\"ev\":");
      String(o, EventKindName(k));
      Lit(o, ",\"t_us\":");
    }
  }
  template <class Out> [[gnu::always_inline]] void fn(Out &o, TraceFn f) const {
    const auto i = static_cast<size_t>(f);
    if (i < kFns) {
      o.append(fn_[i]);
    } else {
      StrField(o, "fn", TraceFnName(f));
    }
  }
  template <class Out> [[gnu::always_inline]] void services(Out &o, ServicesRef s) const {
    const auto i = static_cast<size_t>(s);
    if (i < kServices) {
      o.append(services_[i]);
    } else {
      String(o, ServicesRefName(s));
    }
  }
  template <class Out> [[gnu::always_inline]] void reg(Out &o, const RegisterInfo *r) const {
    // A pointer into the map's own table gives its index by subtraction; a RegisterInfo from
    // elsewhere is written by its name. `r` must not be null, which EmitRest checks before the
    // call.
    if (r >= regs_ && r < regs_ + regCount_) {
      o.append(reg_[static_cast<size_t>(r - regs_)]);
    } else {
      StrField(o, "reg", r->name);
    }
  }

private:
  // These counts hold as long as Fault, PrepareForReset and Null are the last enumerators. One
  // added after them would still be written correctly, but through the slower fallback.
  static constexpr size_t kKinds = static_cast<size_t>(EventKind::Fault) + 1;
  static constexpr size_t kFns = static_cast<size_t>(TraceFn::PrepareForReset) + 1;
  static constexpr size_t kServices = static_cast<size_t>(ServicesRef::Null) + 1;
  std::string kind_[kKinds];
  std::string fn_[kFns];
  std::string services_[kServices];
  const RegisterInfo *regs_ = nullptr;
  size_t regCount_ = 0;
  std::vector<std::string> reg_;
};

[[gnu::always_inline]] inline const Fragments &Parts() {
  // Built at the first use, not at program start; C++ makes this initialisation happen once even
  // with several threads.
  static const Fragments kParts;
  return kParts;
}

// Decimal bus:device.function, such as "0:31.0", the form that Decimal in JsonText.cpp takes
// apart.
template <class Out> [[gnu::always_inline]] inline void PciName(Out &o, const PciFunction &f) {
  o.push_back('"');
  Number(o, f.bus);
  o.push_back(':');
  Number(o, f.device);
  o.push_back('.');
  Number(o, f.function);
  o.push_back('"');
}

template <class Out> void CallArgs(Out &o, const Fragments &parts, const TraceRecord &r) {
  Lit(o, ",\"args\":{");
  // The entry point is the one call with a FileHandle, which comes first, and it has no further
  // arguments, hence the early return.
  if (r.fn == TraceFn::Entry) {
    Lit(o, "\"FileHandle\":\"null\",\"pei_services\":");
    parts.services(o, r.peiServices);
    o.push_back('}');
    return;
  }
  Lit(o, "\"pei_services\":");
  parts.services(o, r.peiServices);
  // This function has no `this` argument, so none is written and the reader does not ask for one.
  if (r.fn != TraceFn::PerformCoprocessorAction) {
    StrField(o, "this", r.thisIsPpi ? "ppi" : "null");
  }
  switch (r.fn) {
  case TraceFn::CheckCoprocessorBootStatus:
    NumField(o, "flag", r.flag);
    break;
  case TraceFn::NotifyMemoryReady:
    NumField(o, "memory_status", r.memoryStatus);
    NumField(o, "doorbell_value", r.doorbellValue);
    NumField(o, "doorbell_mode", r.doorbellMode);
    break;
  case TraceFn::PerformCoprocessorAction:
    NumField(o, "action", r.action);
    break;
  default:
    break;
  }
  o.push_back('}');
}

template <class Out> void Hobs(Out &o, const TraceRecord &r) {
  Lit(o, ",\"list\":[");
  for (size_t i = 0; i < r.hobCount; ++i) {
    const TraceHob &h = r.hobs[i];
    if (i == 0) {
      Lit(o, "{\"type\":");
    } else {
      Lit(o, ",{\"type\":");
    }
    Number(o, h.type);
    NumField(o, "length", h.length);
    if (h.hasName) {
      GuidField(o, "name", h.name);
      Lit(o, ",\"data\":\"");
      // Appended without escaping, since hex digits need none. The data field appears only beside
      // a name.
      o.append(support::HexBytes(h.data, h.dataSize, true));
      o.push_back('"');
    } else {
      Lit(o, ",\"name\":null");
    }
    o.push_back('}');
  }
  o.push_back(']');
}

// Everything of the line after the time, up to its closing brace.
template <class Out> void EmitRest(const TraceRecord &r, Out &o) {
  const Fragments &parts = Parts();
  // The tests on r.fn decide which members a line has, and JsonText.cpp requires the same ones;
  // leaving one out here makes its reader refuse the line.
  switch (r.kind) {
  case EventKind::Call:
    parts.fn(o, r.fn);
    CallArgs(o, parts, r);
    break;
  case EventKind::Ret:
    parts.fn(o, r.fn);
    // The one function whose result is a number and not a status.
    if (r.fn == TraceFn::WaitForCoprocessorReady) {
      NumField(o, "value", r.value);
    } else {
      StatusField(o, "value", r.status);
    }
    if (r.fn == TraceFn::CheckCoprocessorBootStatus) {
      NumField(o, "flag", r.flag);
    }
    break;
  case EventKind::Io:
  case EventKind::Mem:
    if (r.write) {
      Lit(o, ",\"op\":\"w\",\"width\":");
    } else {
      Lit(o, ",\"op\":\"r\",\"width\":");
    }
    Number(o, r.width);
    if (r.kind == EventKind::Io) {
      NumField(o, "port", r.addr);
    } else {
      NumField(o, "addr", r.addr);
    }
    NumField(o, "value", r.value);
    // Left out for an address that belongs to no known register, which the reader accepts.
    if (r.reg != nullptr) {
      parts.reg(o, r.reg);
    }
    if (r.config) {
      Key(o, "pci");
      PciName(o, r.pci);
      NumField(o, "offset", r.offset);
    }
    break;
  case EventKind::Cpu:
    StrField(o, "op", r.sti ? "sti" : "cli");
    if (r.insn != nullptr) {
      StrField(o, "insn", r.insn);
    }
    break;
  case EventKind::Pei:
    parts.fn(o, r.fn);
    Key(o, "pei_services");
    parts.services(o, r.peiServices);
    StatusField(o, "status", r.status);
    if (r.hasGuid) {
      GuidField(o, "guid", r.guid);
    }
    if (r.fn == TraceFn::LocatePpi) {
      NumField(o, "instance", r.instance);
    }
    if (r.fn == TraceFn::CreateHob) {
      NumField(o, "type", r.hobType);
      NumField(o, "length", r.hobLength);
    }
    break;
  case EventKind::Ppi:
    parts.fn(o, r.fn);
    if (r.fn == TraceFn::Stall) {
      NumField(o, "us", r.us);
      Key(o, "pei_services");
      parts.services(o, r.peiServices);
    } else if (r.fn == TraceFn::NotifyResetType) {
      Lit(o, ",\"args\":[");
      Number(o, r.resetType);
      o.push_back(']');
    } else {
      // Functions without arguments still get an empty array, so each PPI line other than Stall
      // has args.
      Lit(o, ",\"args\":[]");
    }
    break;
  case EventKind::PlatformReset:
    StrField(o, "kind", ResetKindName(r.resetKind));
    break;
  case EventKind::Hobs:
    Hobs(o, r);
    break;
  case EventKind::End:
    StrField(o, "reason", EndReasonName(r.reason));
    break;
  case EventKind::Fault:
    // A null pointer becomes an empty string here, because building a string_view from null is
    // undefined.
    StrField(o, "what", r.what != nullptr ? r.what : "");
    if (r.hasCallFn) {
      parts.fn(o, r.fn);
    }
    if (r.hasEip) {
      NumField(o, "eip", r.eip);
    }
    break;
  }
  // Closes the brace that the kind's fragment opened in EmitHead.
  o.push_back('}');
}

template <class Out> void EmitHead(const TraceRecord &r, Out &o) {
  Parts().kind(o, r.kind);
  Number(o, r.tUs);
}

// The longest line of an event without a variable-length field (everything but hobs and
// fault): names are short and numbers at most 20 digits.
constexpr size_t kMaxFixedLine = 1024;
// Stops the build if onEvent could ask the buffer for more than it hands out at once.
static_assert(kMaxFixedLine <= OutBuffer::kMaxReserve);

} // namespace

// Adds to whatever `out` already holds and writes no line end; both clearing and ending the line
// are the caller's part.
void AppendJson(const TraceRecord &r, std::string &out) {
  StringOut o{out};
  EmitHead(r, o);
  EmitRest(r, o);
}

JsonlSink::Tail *JsonlSink::tailOf(const TraceRecord &r, TailKey &key) {
  switch (r.kind) {
  case EventKind::Io:
  case EventKind::Mem:
    // Packs everything that EmitRest prints besides the values: kind in bits 0 to 7, write in 8,
    // config in 9, width from 16. A configuration access adds offset from bit 24, bus from 40,
    // device from 48 and function from 56, so no two parts overlap.
    key.fields = uint64_t{static_cast<uint8_t>(r.kind)} | uint64_t{r.write} << 8 |
                 uint64_t{r.config} << 9 | uint64_t{r.width} << 16;
    if (r.config) {
      key.fields |= uint64_t{r.offset} << 24 | uint64_t{r.pci.bus} << 40 |
                    uint64_t{r.pci.device} << 48 | uint64_t{r.pci.function} << 56;
    }
    // Address above, value below: address 0x10 with value 1 gives 0x1000000001. A register that
    // reads back a new value therefore misses the cache.
    key.values = uint64_t{r.addr} << 32 | r.value;
    key.reg = r.reg;
    // Accesses and PPI calls have separate slots, so a Stall between two polls does not push out
    // the text of the polled register.
    return &tails_[0];
  case EventKind::Ppi:
    // Stall and NotifyResetType add the arguments they print. The other functions print an empty
    // list, so kind and function tell them apart.
    key.fields = uint64_t{static_cast<uint8_t>(r.kind)} | uint64_t{static_cast<uint8_t>(r.fn)} << 8;
    if (r.fn == TraceFn::Stall) {
      key.fields |= uint64_t{static_cast<uint8_t>(r.peiServices)} << 16;
      key.values = r.us;
    } else if (r.fn == TraceFn::NotifyResetType) {
      key.values = r.resetType;
    }
    return &tails_[1];
  default:
    // Other kinds are formatted afresh each time.
    return nullptr;
  }
}

void JsonlSink::onEvent(const TraceRecord &r) {
  // These two have no upper bound on their length and could outgrow the fixed reservation, so they
  // are built in line_ and then handed over whole.
  if (r.kind == EventKind::Hobs || r.kind == EventKind::Fault) {
    line_.clear();
    AppendJson(r, line_);
    out_.put(line_);
    out_.endLine();
    return;
  }
  // Reserves for the longest fixed line. What is written counts only from commit(o.p) on.
  RawOut o{out_.reserve(kMaxFixedLine)};
  EmitHead(r, o);
  TailKey key;
  Tail *tail = tailOf(r, key);
  // Size 0 marks a slot without usable text. On a match only the kind and the time are written
  // anew.
  if (tail != nullptr && tail->size != 0 && tail->key == key) {
    o.append(tail->bytes, tail->size);
  } else {
    // Marks the place just after the time, where the reusable text begins.
    char *const start = o.p;
    EmitRest(r, o);
    if (tail != nullptr) {
      const auto size = static_cast<size_t>(o.p - start);
      // Text too long for the slot is stored as size 0, so the copy below moves nothing and the
      // next equal event is formatted again.
      tail->size = size <= sizeof tail->bytes ? size : 0;
      std::memcpy(tail->bytes, start, tail->size);
      // Replaced together with the bytes, so that the key always describes the text beside it.
      tail->key = key;
    }
  }
  out_.commit(o.p);
  out_.endLine();
}

} // namespace vp
