#include "trace/JsonlSink.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "scenario/EfiStatusNames.h"
#include "scenario/RegisterMap.h"
#include "support/Guid.h"
#include "support/Hex.h"

namespace vp {
namespace {

template <class Out> void Number(Out &o, uint64_t v) {
  char b[24];
  char *p = b + sizeof b;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  o.append(std::string_view(p, static_cast<size_t>(b + sizeof b - p)));
}

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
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

template <class Out> void Key(Out &o, std::string_view key) {
  o.push_back(',');
  o.push_back('"');
  o.append(key);
  o.append("\":");
}

template <class Out> void NumField(Out &o, std::string_view key, uint64_t v) {
  Key(o, key);
  Number(o, v);
}

template <class Out> void StrField(Out &o, std::string_view key, std::string_view v) {
  Key(o, key);
  String(o, v);
}

template <class Out> void StatusField(Out &o, const char *key, const TraceStatus &s) {
  char b[40];
  StrField(o, key, EfiStatusNameInto(s.code, s.error, b, sizeof b));
}

template <class Out> void GuidField(Out &o, const char *key, const uint8_t guid[16]) {
  StrField(o, key, support::FormatGuid(guid));
}

template <class Out> void PciName(Out &o, const PciFunction &f) {
  o.push_back('"');
  Number(o, f.bus);
  o.push_back(':');
  Number(o, f.device);
  o.push_back('.');
  Number(o, f.function);
  o.push_back('"');
}

template <class Out> void CallArgs(Out &o, const TraceRecord &r) {
  o.append(",\"args\":{");
  if (r.fn == TraceFn::Entry) {
    o.append("\"FileHandle\":\"null\",\"pei_services\":");
    String(o, ServicesRefName(r.peiServices));
    o.push_back('}');
    return;
  }
  o.append("\"pei_services\":");
  String(o, ServicesRefName(r.peiServices));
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
  o.append(",\"list\":[");
  for (size_t i = 0; i < r.hobCount; ++i) {
    const TraceHob &h = r.hobs[i];
    o.append(i == 0 ? "{\"type\":" : ",{\"type\":");
    Number(o, h.type);
    NumField(o, "length", h.length);
    if (h.hasName) {
      GuidField(o, "name", h.name);
      o.append(",\"data\":\"");
      o.append(support::HexBytes(h.data, h.dataSize, true));
      o.push_back('"');
    } else {
      o.append(",\"name\":null");
    }
    o.push_back('}');
  }
  o.push_back(']');
}

template <class Out> void Emit(const TraceRecord &r, Out &o) {
  o.append("{\"ev\":\"");
  o.append(EventKindName(r.kind));
  o.append("\",\"t_us\":");
  Number(o, r.tUs);
  switch (r.kind) {
  case EventKind::Call:
    StrField(o, "fn", TraceFnName(r.fn));
    CallArgs(o, r);
    break;
  case EventKind::Ret:
    StrField(o, "fn", TraceFnName(r.fn));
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
    StrField(o, "op", r.write ? "w" : "r");
    NumField(o, "width", r.width);
    NumField(o, r.kind == EventKind::Io ? "port" : "addr", r.addr);
    NumField(o, "value", r.value);
    if (r.reg != nullptr) {
      StrField(o, "reg", r.reg->name);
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
    StrField(o, "fn", TraceFnName(r.fn));
    StrField(o, "pei_services", ServicesRefName(r.peiServices));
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
    StrField(o, "fn", TraceFnName(r.fn));
    if (r.fn == TraceFn::Stall) {
      NumField(o, "us", r.us);
      StrField(o, "pei_services", ServicesRefName(r.peiServices));
    } else if (r.fn == TraceFn::NotifyResetType) {
      o.append(",\"args\":[");
      Number(o, r.resetType);
      o.push_back(']');
    } else {
      o.append(",\"args\":[]");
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
    StrField(o, "what", r.what != nullptr ? r.what : "");
    if (r.hasCallFn) {
      StrField(o, "fn", TraceFnName(r.fn));
    }
    if (r.hasEip) {
      NumField(o, "eip", r.eip);
    }
    break;
  }
  o.push_back('}');
}

// The writers above take any output with std::string's push_back and append, so these keep the
// standard names.
// NOLINTBEGIN(readability-identifier-naming)

// Writes into memory that the caller made large enough.
struct RawOut {
  char *p;
  void push_back(char c) { *p++ = c; }
  void append(std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  void append(const char *s) { append(std::string_view(s)); }
};

struct StringOut {
  std::string &s;
  void push_back(char c) { s.push_back(c); }
  void append(std::string_view v) { s.append(v.data(), v.size()); }
  void append(const char *v) { s.append(v); }
};
// NOLINTEND(readability-identifier-naming)

// The longest line of an event without a variable-length field (everything but hobs and
// fault): names are short and numbers at most 20 digits.
constexpr size_t kMaxFixedLine = 1024;

} // namespace

void AppendJson(const TraceRecord &r, std::string &out) {
  StringOut o{out};
  Emit(r, o);
}

void JsonlSink::onEvent(const TraceRecord &r) {
  if (r.kind == EventKind::Hobs || r.kind == EventKind::Fault) {
    line_.clear();
    AppendJson(r, line_);
    out_.put(line_);
  } else {
    RawOut o{out_.reserve(kMaxFixedLine)};
    Emit(r, o);
    out_.commit(o.p);
  }
  out_.endLine();
}

} // namespace vp
