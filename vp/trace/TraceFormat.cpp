/*
 * Renders a kept trace as JSON Lines or as aligned text for a person. For text, WriteEvent wraps a
 * copy of each event in Fields, takes the kind and time, and picks a layout function by kind. A
 * layout takes the fields it knows, and what it leaves behind is appended as key=value. The steps
 * for one event share that Fields object, so the order of the takes matters: a field taken once is
 * gone. Values of an unexpected type fall back to Generic instead of failing.
 */
#include "trace/TraceFormat.h"

#include "trace/KnownGuids.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vp {

void WriteJsonl(const Trace &trace, std::ostream &out) {
  for (const Json &e : trace.events()) {
    // Invalid UTF-8 in a string (say, a name read from guest memory) must not end the trace.
    out << e.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }
}

namespace {

// Where the body of a line starts: "t=" + 10 digits + "us" + 2 spaces + a 6-column kind.
constexpr size_t kBodyColumn = 22;

// Upper case, padded with zeros to at least `digits`; a longer value is not cut, so 0x12345 with 4
// digits gives 12345.
std::string HexDigits(uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

// Guards each get<uint64_t>() below: a negative number would wrap to a huge one and a fraction
// would be cut. The second test admits non-negative values stored as signed integers.
bool IsNonNegative(const Json &v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

// Any value, for fields without a layout of their own: numbers in hex with 0x.
std::string Generic(const Json &v) {
  if (v.is_string()) {
    return v.get<std::string>();
  }
  if (IsNonNegative(v)) {
    return "0x" + HexDigits(v.get<uint64_t>(), 1);
  }
  // Negative numbers, fractions, booleans, null, arrays and objects keep their JSON form; invalid
  // UTF-8 is replaced, because dump would otherwise throw.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A number as hex digits for a register of `width` bits: 2, 4 or 8 digits.
std::string ByWidth(const Json &v, const std::optional<Json> &width) {
  if (!IsNonNegative(v) || !width || !IsNonNegative(*width)) {
    return Generic(v);
  }
  const uint64_t w = width->get<uint64_t>();
  // Rounds up to whole hex digits: widths 8, 16 and 32 give 2, 4 and 8. A width outside 4 to 64
  // gives no padding, which also keeps the text within the buffer of HexDigits.
  const int digits = w >= 4 && w <= 64 ? static_cast<int>((w + 3) / 4) : 1;
  return HexDigits(v.get<uint64_t>(), digits);
}

std::string Fixed(const Json &v, int digits) {
  return IsNonNegative(v) ? HexDigits(v.get<uint64_t>(), digits) : Generic(v);
}

std::string Decimal(const Json &v) {
  return v.is_number_integer() ? v.dump() : Generic(v);
}

std::string GuidName(const Json &v) {
  if (!v.is_string()) {
    return Generic(v);
  }
  std::string g = v.get<std::string>();
  for (char &c : g) {
    // The lookup gets upper case, whatever the case in the trace. The cast matters: toupper is
    // undefined for most negative char values.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const char *name = guids::NameOf(g);
  return name != nullptr ? name : v.get<std::string>();
}

// The fields of one event; the layout of a kind takes the fields it knows and whatever is left
// is printed at the end as key=value, so a field added to an event is never lost.
class Fields {
public:
  explicit Fields(Json e) : rest_(std::move(e)) {}

  std::optional<Json> take(const char *key) {
    if (!rest_.is_object()) {
      return std::nullopt;
    }
    auto it = rest_.find(key);
    if (it == rest_.end()) {
      return std::nullopt;
    }
    Json v = std::move(*it);
    // Erasing keeps a field from being printed twice: remaining() shows only what no take has
    // removed.
    rest_.erase(it);
    return v;
  }

  std::string takeString(const char *key, const char *fallback = "?") {
    std::optional<Json> v = take(key);
    return v ? Generic(*v) : fallback;
  }

  std::string remaining() const {
    std::string s;
    if (!rest_.is_object()) {
      return s;
    }
    for (auto it = rest_.begin(); it != rest_.end(); ++it) {
      // Each pair starts with a space, so the text can follow a body directly; WriteEvent drops
      // the first one when there is no body.
      s += " " + it.key() + "=" + Generic(it.value());
    }
    return s;
  }

private:
  Json rest_;
};

// Some arguments have a minimum width: a flag of 1 prints as 0x01 and a doorbell_mode of 1 as
// 0x00000001, while other numbers get no padding.
std::string ArgValue(const std::string &key, const Json &v) {
  if (key == "flag" || key == "memory_status" || key == "action") {
    return IsNonNegative(v) ? "0x" + HexDigits(v.get<uint64_t>(), 2) : Generic(v);
  }
  if (key == "doorbell_value" || key == "doorbell_mode") {
    return IsNonNegative(v) ? "0x" + HexDigits(v.get<uint64_t>(), 8) : Generic(v);
  }
  return Generic(v);
}

std::string NumberList(const Json &list) {
  if (!list.is_array()) {
    return Generic(list);
  }
  std::string s;
  for (const Json &v : list) {
    s += (s.empty() ? "" : ", ") + Generic(v);
  }
  return s;
}

std::string Call(Fields &f) {
  std::string s = f.takeString("fn") + "(";
  if (std::optional<Json> args = f.take("args")) {
    if (args->is_object()) {
      bool first = true;
      for (auto it = args->begin(); it != args->end(); ++it) {
        s += (first ? "" : ", ") + it.key() + "=" + ArgValue(it.key(), it.value());
        first = false;
      }
    } else {
      s += Generic(*args);
    }
  }
  return s + ")";
}

std::string Ret(Fields &f) {
  std::string s = f.takeString("fn");
  if (std::optional<Json> v = f.take("value")) {
    s += " = " + (v->is_number_integer() ? Decimal(*v) : Generic(*v));
  }
  if (std::optional<Json> flag = f.take("flag")) {
    s += ", flag=" + ArgValue("flag", *flag);
  }
  return s;
}

// "r32 0CF8 NAME -> value" for io, "w16 E00B0044 NAME [0:22.0+044] <- value" for mem.
std::string Access(Fields &f, int addrDigits, const char *addrKey) {
  const std::string op = f.takeString("op");
  const std::optional<Json> width = f.take("width");
  std::string s = op + (width ? Decimal(*width) : "");
  // Pads op and width to 3 columns so that the addresses line up: "r8" gets one space, "r16" none.
  s.resize(std::max<size_t>(s.size(), 3), ' ');
  if (std::optional<Json> a = f.take(addrKey)) {
    s += " " + Fixed(*a, addrDigits);
  }
  if (std::optional<Json> reg = f.take("reg")) {
    s += " " + Generic(*reg);
  }
  // `offset` is taken only along with `pci`; without `pci` it stays in `f` and comes out at the
  // end of the line.
  if (std::optional<Json> pci = f.take("pci")) {
    s += " [" + Generic(*pci);
    if (std::optional<Json> off = f.take("offset")) {
      s += "+" + Fixed(*off, 3);
    }
    s += "]";
  }
  if (std::optional<Json> v = f.take("value")) {
    // `width` sets the digits here, although it was taken earlier for the op: 5 at width 16 prints
    // as 0005.
    s += (op == "r" ? " -> " : " <- ") + ByWidth(*v, width);
  }
  return s;
}

std::string Pei(Fields &f) {
  std::string s = f.takeString("fn");
  if (std::optional<Json> g = f.take("guid")) {
    s += " " + GuidName(*g);
  }
  if (std::optional<Json> i = f.take("instance")) {
    s += " #" + Decimal(*i);
  }
  if (std::optional<Json> t = f.take("type")) {
    s += " type=" + (IsNonNegative(*t) ? "0x" + HexDigits(t->get<uint64_t>(), 4) : Generic(*t));
  }
  if (std::optional<Json> l = f.take("length")) {
    s += " length=" + (IsNonNegative(*l) ? "0x" + HexDigits(l->get<uint64_t>(), 4) : Generic(*l));
  }
  if (std::optional<Json> ps = f.take("pei_services")) {
    s += " from " + Generic(*ps);
  }
  if (std::optional<Json> st = f.take("status")) {
    s += " -> " + Generic(*st);
  }
  return s;
}

std::string Ppi(Fields &f) {
  std::string s = f.takeString("fn");
  if (std::optional<Json> us = f.take("us")) {
    s += " " + Decimal(*us) + "us";
  }
  if (std::optional<Json> args = f.take("args")) {
    s += "(" + NumberList(*args) + ")";
  }
  if (std::optional<Json> ps = f.take("pei_services")) {
    s += " (" + Generic(*ps) + ")";
  }
  if (std::optional<Json> st = f.take("status")) {
    s += " -> " + Generic(*st);
  }
  return s;
}

// One entry of the list, with a Fields of its own, so that its leftover keys stay on the entry's
// line.
std::string Hob(const Json &hob) {
  Fields f(hob);
  std::string s;
  if (std::optional<Json> t = f.take("type")) {
    s += "type=" + (IsNonNegative(*t) ? "0x" + HexDigits(t->get<uint64_t>(), 4) : Generic(*t));
  }
  if (std::optional<Json> l = f.take("length")) {
    s += " length=" + (IsNonNegative(*l) ? "0x" + HexDigits(l->get<uint64_t>(), 4) : Generic(*l));
  }
  // The take comes before the null test, so a null name is dropped rather than left for
  // remaining() to print as name=null.
  if (std::optional<Json> n = f.take("name"); n && !n->is_null()) {
    s += " " + GuidName(*n);
  }
  if (std::optional<Json> d = f.take("data"); d && !d->is_null()) {
    s += " data=" + Generic(*d);
  }
  return s + f.remaining();
}

std::string TimeColumn(const std::optional<Json> &t) {
  char buf[40];
  if (t && IsNonNegative(*t)) {
    std::snprintf(buf, sizeof buf, "t=%10llu", static_cast<unsigned long long>(t->get<uint64_t>()));
  } else {
    std::snprintf(buf, sizeof buf, "t=%10s", "?");
  }
  return std::string(buf) + "us  ";
}

void WriteEvent(const Json &event, std::ostream &out) {
  Fields f(event);
  const std::string ev = f.takeString("ev");
  const std::string time = TimeColumn(f.take("t_us"));
  std::string label = ev;
  std::string body;
  std::vector<std::string> more; // indented lines after the event's own
  if (ev == "call") {
    body = Call(f);
  } else if (ev == "ret") {
    body = Ret(f);
  } else if (ev == "io") {
    body = Access(f, 4, "port");
  } else if (ev == "mem") {
    body = Access(f, 8, "addr");
  } else if (ev == "cpu") {
    body = f.takeString("op");
  } else if (ev == "pei") {
    body = Pei(f);
  } else if (ev == "ppi") {
    body = Ppi(f);
  } else if (ev == "platform_reset") {
    label = "reset";
    body = f.takeString("kind");
  } else if (ev == "hobs") {
    std::optional<Json> list = f.take("list");
    if (list && list->is_array()) {
      body = std::to_string(list->size()) + (list->size() == 1 ? " HOB" : " HOBs");
      for (const Json &hob : *list) {
        more.push_back(Hob(hob));
      }
    } else if (list) {
      body = Generic(*list);
    }
  } else if (ev == "end") {
    body = f.takeString("reason");
  }
  // At least one space follows the label: "io" is padded to 6 columns, while a 9-letter kind
  // becomes 10 and moves its body right. A kind with no branch above has an empty body and shows
  // its fields as key=value.
  label.resize(std::max<size_t>(label.size() + 1, 6), ' ');
  std::string rest = f.remaining();
  if (body.empty() && !rest.empty()) {
    rest.erase(0, 1);
  }
  std::string line = time + label + body + rest;
  // Padding is left at the end when an event has neither body nor leftovers.
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
  }
  out << line << '\n';
  for (const std::string &m : more) {
    out << std::string(kBodyColumn, ' ') << m << '\n';
  }
}

} // namespace

void WriteText(const Trace &trace, std::ostream &out) {
  for (const Json &e : trace.events()) {
    WriteEvent(e, out);
  }
}

} // namespace vp
