/*
 * Reads one JSON Lines event back into a TraceRecord and lets TextLine format it. TextLineOfJson
 * checks the nesting, parses the line and calls Fill, which reads the kind and the time and hands
 * the remaining fields to the reader for that kind. The helpers throw NotAnEvent at the first
 * field that is missing, mistyped or out of range, and TextLineOfJson turns that into nullopt. The
 * record holds bare pointers, so Storage owns what they point at and must live until TextLine
 * returns. Field names and the conditions on fn mirror EmitRest in JsonlSink.cpp, so the two
 * change together.
 */
#include "trace/JsonText.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/Guid.h"
#include "scenario/EfiStatusNames.h"
#include "scenario/RegisterMap.h"
#include "trace/TextLine.h"
#include "trace/Trace.h"

namespace vp {
namespace {

// Thrown inside this file for a line that is not an event of the tool's; caught below.
struct NotAnEvent {};

// The reference points into `e` and is good only while `e` lives.
const Json &Field(const Json &e, const char *key) {
  auto it = e.find(key);
  if (it == e.end()) {
    throw NotAnEvent{};
  }
  return *it;
}

// Negative numbers, fractions and integers beyond 64 bits are not stored as unsigned by the
// parser, so the type test refuses them. `max` makes the callers' narrowing casts lossless: 256
// for a flag with max 0xFF is refused rather than cut to 0.
uint64_t Unsigned(const Json &e, const char *key, uint64_t max) {
  const Json &v = Field(e, key);
  if (!v.is_number_unsigned() || v.get<uint64_t>() > max) {
    throw NotAnEvent{};
  }
  return v.get<uint64_t>();
}

std::string Text(const Json &e, const char *key) {
  const Json &v = Field(e, key);
  // Tested first because get<std::string>() on another type throws the library's own exception,
  // which TextLineOfJson does not catch.
  if (!v.is_string()) {
    throw NotAnEvent{};
  }
  return v.get<std::string>();
}

// The enumerator of `E` whose name (by `name`) is `text`; E's values are 0 to `count - 1`.
template <class E> E Named(const std::string &text, const char *(*name)(E), unsigned count) {
  // A linear search, so `count` must follow the enumeration: too small and lines with the later
  // names are refused, too large and `name` is asked about values that do not exist.
  for (unsigned i = 0; i < count; ++i) {
    if (text == name(static_cast<E>(i))) {
      return static_cast<E>(i);
    }
  }
  throw NotAnEvent{};
}

TraceFn Fn(const Json &e) {
  return Named<TraceFn>(Text(e, "fn"), TraceFnName, 12);
}
ServicesRef Services(const std::string &text) {
  return Named<ServicesRef>(text, ServicesRefName, 5);
}

TraceStatus Status(const std::string &text) {
  TraceStatus s;
  // A status name that is not known refuses the whole line instead of passing for some other
  // status.
  if (!EfiStatusCodeFromName(text, s.code, s.error)) {
    throw NotAnEvent{};
  }
  return s;
}

void GuidInto(const std::string &text, uint8_t out[16]) {
  // Guid::parse reports malformed text by throwing; that becomes NotAnEvent so that the caller
  // sees one kind of failure.
  try {
    const Guid g = Guid::parse(text.c_str());
    std::copy(g.bytes, g.bytes + 16, out);
  } catch (const std::exception &) {
    throw NotAnEvent{};
  }
}

const RegisterInfo *Register(const Json &e) {
  // A missing reg is normal, as the writer leaves it out for an access without a register; a name
  // that the map does not know refuses the line.
  if (e.find("reg") == e.end()) {
    return nullptr;
  }
  const RegisterInfo *reg = FindRegisterByName(Text(e, "reg"));
  if (reg == nullptr) {
    throw NotAnEvent{};
  }
  return reg;
}

// Takes lower-case digits only, the form in which the trace writes HOB data.
uint8_t HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<uint8_t>(c - 'a' + 10);
  }
  throw NotAnEvent{};
}

// What the record's pointers point at while its line is made.
struct Storage {
  // Backs TraceRecord::what for a fault.
  std::string what;
  // Backs TraceRecord::hobs.
  std::vector<TraceHob> hobs;
  // One byte vector per HOB, in the order of `hobs`, each backing that HOB's data pointer.
  std::vector<std::vector<uint8_t>> data;
};

void CallFields(const Json &e, TraceRecord &r) {
  r.fn = Fn(e);
  const Json &args = Field(e, "args");
  if (!args.is_object()) {
    throw NotAnEvent{};
  }
  r.peiServices = Services(Text(args, "pei_services"));
  // These two functions have no `this` among their arguments, so asking for it would refuse valid
  // lines.
  if (r.fn != TraceFn::Entry && r.fn != TraceFn::PerformCoprocessorAction) {
    r.thisIsPpi = Text(args, "this") == "ppi";
  }
  switch (r.fn) {
  case TraceFn::CheckCoprocessorBootStatus:
    r.flag = static_cast<uint8_t>(Unsigned(args, "flag", 0xFF));
    break;
  case TraceFn::NotifyMemoryReady:
    r.memoryStatus = static_cast<uint8_t>(Unsigned(args, "memory_status", 0xFF));
    r.doorbellValue = static_cast<uint32_t>(Unsigned(args, "doorbell_value", 0xFFFFFFFF));
    r.doorbellMode = static_cast<uint32_t>(Unsigned(args, "doorbell_mode", 0xFFFFFFFF));
    break;
  case TraceFn::PerformCoprocessorAction:
    r.action = static_cast<uint8_t>(Unsigned(args, "action", 0xFF));
    break;
  default:
    break;
  }
}

// The decimal number at text[at] (up to `max`), which `end` follows ('\0': the end of the text);
// `at` moves past both.
unsigned Decimal(const std::string &text, size_t &at, char end, unsigned max) {
  unsigned v = 0;
  size_t digits = 0;
  // At most three digits are read, so v stays below 1000 and cannot overflow before the range
  // test; a fourth digit then fails as a wrong end character. For "0:31.0" the three calls return
  // 0, 31 and 0 and leave `at` at 2, 5 and 7.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3; ++at, ++digits) {
    v = v * 10 + static_cast<unsigned>(text[at] - '0');
  }
  const bool ended = end == '\0' ? at == text.size() : at < text.size() && text[at] == end;
  if (digits == 0 || v > max || !ended) {
    throw NotAnEvent{};
  }
  ++at;
  return v;
}

void AccessFields(const Json &e, TraceRecord &r) {
  const std::string op = Text(e, "op");
  if (op != "r" && op != "w") {
    throw NotAnEvent{};
  }
  r.write = op == "w";
  r.width = static_cast<uint8_t>(Unsigned(e, "width", 32));
  if (r.width != 8 && r.width != 16 && r.width != 32) {
    throw NotAnEvent{};
  }
  // Depends on Fill having set r.kind: an I/O access names a 16-bit port, a memory access a 32-bit
  // address.
  r.addr = static_cast<uint32_t>(Unsigned(e, r.kind == EventKind::Io ? "port" : "addr",
                                          r.kind == EventKind::Io ? 0xFFFF : 0xFFFFFFFF));
  r.value = static_cast<uint32_t>(Unsigned(e, "value", 0xFFFFFFFF));
  r.reg = Register(e);
  // The pci field marks a configuration access and makes offset required as well. The limits are
  // those of PCI: 8 bits of bus, 5 of device, 3 of function, and 4 KiB of configuration space per
  // function.
  if (e.find("pci") != e.end()) {
    const std::string pci = Text(e, "pci");
    size_t at = 0;
    const unsigned bus = Decimal(pci, at, ':', 255);
    const unsigned device = Decimal(pci, at, '.', 31);
    const unsigned function = Decimal(pci, at, '\0', 7);
    r.config = true;
    r.pci = PciFunction{static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
                        static_cast<uint8_t>(function)};
    r.offset = static_cast<uint16_t>(Unsigned(e, "offset", 0xFFF));
  }
}

void PeiFields(const Json &e, TraceRecord &r) {
  r.fn = Fn(e);
  r.peiServices = Services(Text(e, "pei_services"));
  r.status = Status(Text(e, "status"));
  // Optional for every function, whereas the fields below are required for the function they
  // belong to.
  if (e.find("guid") != e.end()) {
    r.hasGuid = true;
    GuidInto(Text(e, "guid"), r.guid);
  }
  if (r.fn == TraceFn::LocatePpi) {
    r.instance = Unsigned(e, "instance", UINT64_MAX);
  }
  if (r.fn == TraceFn::CreateHob) {
    r.hobType = static_cast<uint16_t>(Unsigned(e, "type", 0xFFFF));
    r.hobLength = static_cast<uint16_t>(Unsigned(e, "length", 0xFFFF));
  }
}

void PpiFields(const Json &e, TraceRecord &r) {
  r.fn = Fn(e);
  if (r.fn == TraceFn::Stall) {
    r.us = Unsigned(e, "us", UINT64_MAX);
    r.peiServices = Services(Text(e, "pei_services"));
  } else if (r.fn == TraceFn::NotifyResetType) {
    const Json &args = Field(e, "args");
    // Here args is an array holding one number, unlike the named arguments of a call event.
    if (!args.is_array() || args.size() != 1 || !args[0].is_number_unsigned() ||
        args[0].get<uint64_t>() > 0xFFFFFFFF) {
      throw NotAnEvent{};
    }
    r.resetType = static_cast<uint32_t>(args[0].get<uint64_t>());
  }
}

void HobFields(const Json &e, TraceRecord &r, Storage &s) {
  const Json &list = Field(e, "list");
  if (!list.is_array()) {
    throw NotAnEvent{};
  }
  // Both vectors get their final size before any pointer into them is taken; growing them inside
  // the loop would leave earlier pointers dangling.
  s.hobs.resize(list.size());
  s.data.resize(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const Json &h = list[i];
    if (!h.is_object()) {
      throw NotAnEvent{};
    }
    TraceHob &hob = s.hobs[i];
    hob.type = static_cast<uint16_t>(Unsigned(h, "type", 0xFFFF));
    hob.length = static_cast<uint16_t>(Unsigned(h, "length", 0xFFFF));
    const Json &name = Field(h, "name");
    // A HOB with a null name carries no data field, so its entry keeps hasName false and the loop
    // moves on.
    if (name.is_null()) {
      continue;
    }
    hob.hasName = true;
    GuidInto(Text(h, "name"), hob.name);
    const std::string hex = Text(h, "data");
    if (hex.size() % 2 != 0) {
      throw NotAnEvent{};
    }
    for (size_t k = 0; k < hex.size(); k += 2) {
      // Two digits make one byte, the high one first: "3c" gives 3 << 4 | 12 = 60.
      s.data[i].push_back(static_cast<uint8_t>(HexDigit(hex[k]) << 4 | HexDigit(hex[k + 1])));
    }
    // Taken only after the last push_back, which may have moved the bytes.
    hob.data = s.data[i].data();
    hob.dataSize = s.data[i].size();
  }
  r.hobs = s.hobs.data();
  r.hobCount = s.hobs.size();
}

void Fill(const Json &e, TraceRecord &r, Storage &s) {
  // The kind comes first, because AccessFields chooses its field names by it.
  r.kind = Named<EventKind>(Text(e, "ev"), EventKindName, 11);
  r.tUs = Unsigned(e, "t_us", UINT64_MAX);
  switch (r.kind) {
  case EventKind::Call:
    CallFields(e, r);
    break;
  case EventKind::Ret:
    r.fn = Fn(e);
    // This function returns a plain number; the others return a status, written by name.
    if (r.fn == TraceFn::WaitForCoprocessorReady) {
      r.value = static_cast<uint32_t>(Unsigned(e, "value", 0xFFFFFFFF));
    } else {
      r.status = Status(Text(e, "value"));
    }
    if (r.fn == TraceFn::CheckCoprocessorBootStatus) {
      r.flag = static_cast<uint8_t>(Unsigned(e, "flag", 0xFF));
    }
    break;
  case EventKind::Io:
  case EventKind::Mem:
    AccessFields(e, r);
    break;
  case EventKind::Cpu: {
    const std::string op = Text(e, "op");
    if (op != "cli" && op != "sti") {
      throw NotAnEvent{};
    }
    r.sti = op == "sti";
    if (e.find("insn") != e.end()) {
      const std::string insn = Text(e, "insn");
      if (insn != "popf" && insn != "iret") {
        throw NotAnEvent{};
      }
      // Points at a literal, since the local string is gone by the time TextLine reads the record.
      r.insn = insn == "popf" ? "popf" : "iret";
    }
    break;
  }
  case EventKind::Pei:
    PeiFields(e, r);
    break;
  case EventKind::Ppi:
    PpiFields(e, r);
    break;
  case EventKind::PlatformReset:
    r.resetKind = Named<ResetKind>(Text(e, "kind"), ResetKindName, 3);
    break;
  case EventKind::Hobs:
    HobFields(e, r, s);
    break;
  case EventKind::End:
    r.reason = Named<EndReason>(Text(e, "reason"), EndReasonName, 3);
    break;
  case EventKind::Fault:
    // Text returns a temporary, so the string is kept in Storage before its pointer goes into the
    // record.
    s.what = Text(e, "what");
    r.what = s.what.c_str();
    if (e.find("fn") != e.end()) {
      r.hasCallFn = true;
      r.fn = Fn(e);
    }
    if (e.find("eip") != e.end()) {
      r.hasEip = true;
      r.eip = static_cast<uint32_t>(Unsigned(e, "eip", 0xFFFFFFFF));
    }
    break;
  }
}

// True when the line's arrays and objects nest no deeper than an event's do (with room to
// spare), so that the parsed value is small to build and to tear down.
bool ShallowEnough(const std::string &line) {
  // A hobs event, the deepest, nests three levels: the event, its list and one HOB. Eight open
  // brackets pass and the ninth refuses the line.
  constexpr int kMaxDepth = 8;
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string and let brackets inside it
      // count.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        return false;
      }
    } else if (c == ']' || c == '}') {
      // A stray closer can take depth below zero; the parser then rejects the line at that closer.
      --depth;
    }
  }
  return true;
}

} // namespace

std::optional<std::string> TextLineOfJson(const std::string &line) {
  if (!ShallowEnough(line)) {
    return std::nullopt;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
  const Json e = Json::parse(line, nullptr, false);
  if (e.is_discarded() || !e.is_object()) {
    return std::nullopt;
  }
  try {
    TraceRecord r;
    Storage storage;
    Fill(e, r, storage);
    return TextLine(r);
  } catch (const NotAnEvent &) {
    return std::nullopt;
  }
}

} // namespace vp
