/*
 * Turns one trace record into text: a time column, a kind column and a body. TextLine() picks the
 * body by event kind, mostly from the helpers above it, and puts the three together. Nothing here
 * keeps state or applies filters, so a line depends on its record alone, and callers can use
 * TimeColumn() and Label() to line up rows of their own.
 */
#include "trace/TextLine.h"

#include <algorithm>
#include <cstdio>

#include "common/Printable.h"
#include "scenario/EfiStatusNames.h"
#include "scenario/RegisterMap.h"
#include "support/Guid.h"
#include "support/Hex.h"
#include "trace/KnownGuids.h"

namespace vp {
namespace {

// Where the body of a line starts: "t=" + 10 digits + "us" + 2 spaces + a 6-column kind.
constexpr size_t kBodyColumn = 22;

std::string Status(const TraceStatus &s) {
  char b[40];
  return EfiStatusNameInto(s.code, s.error, b, sizeof b);
}

// NameOf() compares the text exactly, so a name is found just when FormatGuid() yields the
// upper-case form of the table; other GUIDs stay as digits.
std::string GuidText(const uint8_t bytes[16]) {
  std::string text = support::FormatGuid(bytes);
  const char *name = guids::NameOf(text);
  return name != nullptr ? name : text;
}

std::string CallBody(const TraceRecord &r) {
  std::string s = std::string(TraceFnName(r.fn)) + "(";
  if (r.fn == TraceFn::Entry) {
    return s + "FileHandle=null, pei_services=" + ServicesRefName(r.peiServices) + ")";
  }
  s += std::string("pei_services=") + ServicesRefName(r.peiServices);
  // PerformCoprocessorAction is printed without a `this` argument; Entry has already returned
  // above with its own argument list.
  if (r.fn != TraceFn::PerformCoprocessorAction) {
    s += std::string(", this=") + (r.thisIsPpi ? "ppi" : "null");
  }
  switch (r.fn) {
  case TraceFn::CheckCoprocessorBootStatus:
    s += ", flag=0x" + support::HexDigits(r.flag, 2);
    break;
  case TraceFn::NotifyMemoryReady:
    s += ", memory_status=0x" + support::HexDigits(r.memoryStatus, 2) + ", doorbell_value=0x" +
         support::HexDigits(r.doorbellValue, 8) + ", doorbell_mode=0x" +
         support::HexDigits(r.doorbellMode, 8);
    break;
  case TraceFn::PerformCoprocessorAction:
    s += ", action=0x" + support::HexDigits(r.action, 2);
    break;
  default:
    break;
  }
  return s + ")";
}

std::string AccessBody(const TraceRecord &r) {
  std::string s = std::string(r.write ? "w" : "r") + std::to_string(r.width);
  // "r8" is padded to three columns so that its address lines up with those after "r16" and "w32".
  s.resize(std::max<size_t>(s.size(), 3), ' ');
  s += " " + support::HexDigits(r.addr, r.kind == EventKind::Io ? 4 : 8);
  if (r.reg != nullptr) {
    s += std::string(" ") + r.reg->name;
  }
  if (r.config) {
    char b[32];
    std::snprintf(b, sizeof b, " [%u:%u.%u+%03X]", r.pci.bus, r.pci.device, r.pci.function,
                  r.offset);
    s += b;
  }
  // Rounds the width up to whole hex digits: 8 bits give (8 + 3) / 4 = 2, 16 give 4 and 32 give 8.
  s += (r.write ? " <- " : " -> ") + support::HexDigits(r.value, (r.width + 3) / 4);
  // Fields are decoded for accesses of the register's own width alone, since the value of a
  // narrower or wider one does not hold exactly the register's bits.
  if (r.reg != nullptr && r.reg->width == r.width) {
    const std::string fields = DecodeRegister(*r.reg, r.value);
    if (!fields.empty()) {
      s += " (" + fields + ")";
    }
  }
  if (r.selected != nullptr) {
    const std::string fields = DecodeRegister(*r.selected, r.value);
    s += std::string(" (") + r.selected->name + (fields.empty() ? "" : ": " + fields) + ")";
  }
  return s;
}

std::string PeiBody(const TraceRecord &r) {
  std::string s = TraceFnName(r.fn);
  if (r.hasGuid) {
    s += " " + GuidText(r.guid);
  }
  if (r.fn == TraceFn::LocatePpi) {
    s += " #" + std::to_string(r.instance);
  }
  if (r.fn == TraceFn::CreateHob) {
    s += " type=0x" + support::HexDigits(r.hobType, 4) + " length=0x" +
         support::HexDigits(r.hobLength, 4);
  }
  return s + " from " + ServicesRefName(r.peiServices) + " -> " + Status(r.status);
}

std::string PpiBody(const TraceRecord &r) {
  switch (r.fn) {
  case TraceFn::Stall:
    return "Stall " + std::to_string(r.us) + "us (" + ServicesRefName(r.peiServices) + ")";
  case TraceFn::NotifyResetType:
    return "NotifyResetType(0x" + support::HexDigits(r.resetType, 1) + ")";
  default:
    return std::string(TraceFnName(r.fn)) + "()";
  }
}

std::string HobLine(const TraceHob &h) {
  std::string s =
      "type=0x" + support::HexDigits(h.type, 4) + " length=0x" + support::HexDigits(h.length, 4);
  // Data bytes are shown just for a HOB with a GUID name; others have their type and length alone.
  if (h.hasName) {
    s += " " + GuidText(h.name) + " data=";
    s += support::HexBytes(h.data, h.dataSize, true);
  }
  return s;
}

} // namespace

std::string RetValue(const TraceRecord &r) {
  return r.fn == TraceFn::WaitForCoprocessorReady ? std::to_string(r.value) : Status(r.status);
}

std::string FaultBody(const TraceRecord &r) {
  std::string s = Printable(r.what != nullptr ? r.what : "");
  // The parentheses appear when at least one of the two places is known, and the comma when both
  // are: an EIP alone gives "(EIP 0x...)".
  if (r.hasCallFn || r.hasEip) {
    s += " (";
    if (r.hasCallFn) {
      s += std::string("in ") + TraceFnName(r.fn);
    }
    if (r.hasEip) {
      s += std::string(r.hasCallFn ? ", " : "") + "EIP 0x" + support::HexDigits(r.eip, 8);
    }
    s += ")";
  }
  return s;
}

std::string TimeColumn(uint64_t us) {
  char b[40];
  // Ten is a minimum width: a longer time is printed in full and moves the rest of the line right.
  // A 64-bit time has at most 20 digits, which fit `b`.
  std::snprintf(b, sizeof b, "t=%10llu", static_cast<unsigned long long>(us));
  return std::string(b) + "us  ";
}

std::string Label(const char *label) {
  std::string s = label;
  // "mem" is filled to 6 columns, and "reset" gets 5 + 1 = 6; a 7-letter label would take 8, so a
  // space always follows.
  s.resize(std::max<size_t>(s.size() + 1, 6), ' ');
  return s;
}

std::string TextLine(const TraceRecord &r) {
  std::string label = EventKindName(r.kind);
  std::string body;
  std::string more;
  switch (r.kind) {
  case EventKind::Call:
    body = CallBody(r);
    break;
  case EventKind::Ret:
    body = std::string(TraceFnName(r.fn)) + " = " + RetValue(r);
    if (r.fn == TraceFn::CheckCoprocessorBootStatus) {
      body += ", flag=0x" + support::HexDigits(r.flag, 2);
    }
    break;
  case EventKind::Io:
  case EventKind::Mem:
    body = AccessBody(r);
    break;
  case EventKind::Cpu:
    body = r.sti ? "sti" : "cli";
    if (r.insn != nullptr) {
      body += std::string(" (") + r.insn + ")";
    }
    break;
  case EventKind::Pei:
    body = PeiBody(r);
    break;
  case EventKind::Ppi:
    body = PpiBody(r);
    break;
  case EventKind::PlatformReset:
    label = "reset";
    body = ResetKindName(r.resetKind);
    break;
  case EventKind::Hobs:
    body = std::to_string(r.hobCount) + (r.hobCount == 1 ? " HOB" : " HOBs");
    for (size_t i = 0; i < r.hobCount; ++i) {
      // The HOB lines collect in `more`, which is appended after the body, so the count stays on
      // the first line.
      more += "\n" + std::string(kBodyColumn, ' ') + HobLine(r.hobs[i]);
    }
    break;
  case EventKind::End:
    body = EndReasonName(r.reason);
    break;
  case EventKind::Fault:
    body = FaultBody(r);
    break;
  }
  return TimeColumn(r.tUs) + Label(label.c_str()) + body + more;
}

} // namespace vp
