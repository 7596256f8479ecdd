#include "scenario/ScenarioParser.h"

#include <algorithm>
#include <cstdio>

// toml++ is compiled into this file from its headers rather than linked as Debian's shared library,
// so that its settings are the project's own whatever compiler builds it: its internal
// assumptions (which clang may turn into undefined behaviour when one does not hold for some
// input) are plain no-ops, and a point it takes as unreachable stops the program instead of
// being undefined. CheckTomlShape bounds the input's size and nesting before it is parsed.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 1
#include <toml++/impl/preprocessor.h>
#undef TOML_ASSUME
#define TOML_ASSUME(...) static_assert(true)
#undef TOML_UNREACHABLE
#define TOML_UNREACHABLE __builtin_trap()
#include <toml++/toml.h>

#include "common/InputFile.h"
#include "scenario/EfiStatusNames.h"
#include "scenario/RegisterMap.h"
#include "scenario/TomlShape.h"

namespace vp {

namespace {

using addrmap::kFunctions;

int LineOf(const toml::node &n) {
  return static_cast<int>(n.source().begin.line);
}
int LineOf(const toml::key &k) {
  return static_cast<int>(k.source().begin.line);
}

const char *TypeName(const toml::node &n) {
  switch (n.type()) {
  case toml::node_type::table:
    return "a table";
  case toml::node_type::array:
    return "an array";
  case toml::node_type::string:
    return "a string";
  case toml::node_type::integer:
    return "an integer";
  case toml::node_type::floating_point:
    return "a floating-point number";
  case toml::node_type::boolean:
    return "a boolean";
  case toml::node_type::date:
    return "a date";
  case toml::node_type::time:
    return "a time";
  case toml::node_type::date_time:
    return "a date-time";
  case toml::node_type::none:
    break;
  }
  return "nothing";
}

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// An integer the way the file wrote it: hex when it was hex, decimal otherwise.
std::string AsWritten(const toml::value<int64_t> &v) {
  if (v.get() >= 0 &&
      (v.flags() & toml::value_flags::format_as_hexadecimal) != toml::value_flags::none) {
    return Hex(static_cast<uint64_t>(v.get()));
  }
  return std::to_string(v.get());
}

std::string Quoted(const std::string &s) {
  return "\"" + s + "\"";
}

struct Entry {
  const toml::key *key;
  const toml::node *node;
};

// The entries of a table in file order, so that the first problem reported is the first one in
// the file (toml++ keeps tables sorted by key).
std::vector<Entry> InFileOrder(const toml::table &t) {
  std::vector<Entry> entries;
  for (auto &&[k, v] : t) {
    entries.push_back({&k, &v});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    const auto &sa = a.key->source().begin;
    const auto &sb = b.key->source().begin;
    return sa.line != sb.line ? sa.line < sb.line : sa.column < sb.column;
  });
  return entries;
}

bool ParsePciName(const std::string &s, PciFunction &out) {
  unsigned long parts[3];
  size_t pos = 0;
  const char seps[3] = {':', '.', '\0'};
  for (int i = 0; i < 3; ++i) {
    size_t start = pos;
    unsigned long v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 4) {
      v = v * 10 + static_cast<unsigned long>(s[pos] - '0');
      ++pos;
    }
    if (pos == start) {
      return false;
    }
    parts[i] = v;
    if (seps[i] != '\0') {
      if (pos >= s.size() || s[pos] != seps[i]) {
        return false;
      }
      ++pos;
    }
  }
  if (pos != s.size() || parts[0] > 255 || parts[1] > 31 || parts[2] > 7) {
    return false;
  }
  out.bus = static_cast<uint8_t>(parts[0]);
  out.device = static_cast<uint8_t>(parts[1]);
  out.function = static_cast<uint8_t>(parts[2]);
  return true;
}

int HexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// Hex digits, two a byte, no separators; either case.
bool ParseHexBytes(const std::string &text, std::vector<uint8_t> &out) {
  if (text.size() % 2 != 0) {
    return false;
  }
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return false;
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// A GUID in its canonical text form, 8-4-4-4-12 hex digits of either case, into EFI_GUID layout:
// the first three groups little-endian, the last two in text order.
bool ParseGuid(const std::string &text, uint8_t (&out)[16]) {
  static constexpr size_t kDashes[] = {8, 13, 18, 23};
  if (text.size() != 36) {
    return false;
  }
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    if (std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes)) {
      if (text[i] != '-') {
        return false;
      }
      ++i;
    }
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return false;
    }
    bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
  }
  static constexpr size_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < 16; ++i) {
    out[i] = bytes[kOrder[i]];
  }
  return true;
}

class Parser {
public:
  explicit Parser(const std::string &path) : path_(path) {}

  Scenario Parse(const toml::table &root) {
    Scenario s;
    s.path = path_;
    for (const Entry &e : InFileOrder(root)) {
      const std::string name(e.key->str());
      if (name == "platform") {
        ParsePlatform(Table("", name, *e.key, *e.node), s.platform);
      } else if (name == "pei") {
        ParsePei(Table("", name, *e.key, *e.node), s.pei);
      } else if (name == "ppi") {
        ParsePpi(Table("", name, *e.key, *e.node), s.ppi);
      } else if (name == "reg") {
        for (const toml::table *t : TableArray(name, *e.key, *e.node)) {
          s.regs.push_back(ParseReg(*t));
        }
      } else if (name == "hob") {
        size_t bytes = 0;
        for (const toml::table *t : TableArray(name, *e.key, *e.node)) {
          s.hobs.push_back(ParseHob(*t));
          bytes += s.hobs.back().length;
          if (s.hobs.size() > kMaxSeededHobs) {
            Fail(s.hobs.back().line,
                 "[[hob]]: more than " + std::to_string(kMaxSeededHobs) + " HOBs are seeded");
          }
          if (bytes > kMaxSeededHobBytes) {
            Fail(s.hobs.back().line, "[[hob]]: the seeded HOBs' lengths add up to more than " +
                                         Hex(kMaxSeededHobBytes) + " bytes");
          }
        }
      } else if (name == "call") {
        for (const toml::table *t : TableArray(name, *e.key, *e.node)) {
          s.calls.push_back(ParseCall(*t));
        }
      } else if (e.node->is_table()) {
        Fail(LineOf(*e.key), "unknown table [" + name + "]");
      } else if (e.node->is_array_of_tables() && !e.node->as_array()->empty()) {
        Fail(LineOf(*e.key), "unknown table [[" + name + "]]");
      } else {
        Fail(LineOf(*e.key), "unknown key " + Quoted(name));
      }
    }
    return s;
  }

private:
  [[noreturn]] void Fail(int line, const std::string &what) const {
    throw InputError(path_, line, what);
  }

  // "[platform] hb_ecam_base: " and the like.
  [[noreturn]] void FailKey(const std::string &ctx, const std::string &key, int line,
                            const std::string &what) const {
    Fail(line, (ctx.empty() ? key : ctx + " " + key) + ": " + what);
  }

  [[noreturn]] void FailType(const std::string &ctx, const std::string &key, const toml::node &n,
                             const char *expected) const {
    FailKey(ctx, key, LineOf(n), std::string("expected ") + expected + ", got " + TypeName(n));
  }

  const toml::table &Table(const std::string &ctx, const std::string &key, const toml::key &k,
                           const toml::node &n) const {
    if (!n.is_table()) {
      FailKey(ctx, key, LineOf(k), std::string("expected a table, got ") + TypeName(n));
    }
    return *n.as_table();
  }

  std::vector<const toml::table *> TableArray(const std::string &key, const toml::key &k,
                                              const toml::node &n) const {
    const toml::array *a = n.as_array();
    if (a == nullptr) {
      FailKey("", key, LineOf(k),
              std::string("expected an array of tables ([[") + key + "]]), got " + TypeName(n));
    }
    std::vector<const toml::table *> tables;
    for (size_t i = 0; i < a->size(); ++i) {
      const toml::node &el = *a->get(i);
      if (!el.is_table()) {
        FailType("", key + "[" + std::to_string(i) + "]", el, "a table");
      }
      tables.push_back(el.as_table());
    }
    return tables;
  }

  // An integer in 0..max.
  uint64_t Unsigned(const std::string &ctx, const std::string &key, const toml::node &n,
                    uint64_t max) const {
    const toml::value<int64_t> *v = n.as_integer();
    if (v == nullptr) {
      FailType(ctx, key, n, "an integer");
    }
    if (v->get() < 0 || static_cast<uint64_t>(v->get()) > max) {
      FailKey(ctx, key, LineOf(n), AsWritten(*v) + " is out of range 0.." + Hex(max));
    }
    return static_cast<uint64_t>(v->get());
  }

  bool Bool(const std::string &ctx, const std::string &key, const toml::node &n) const {
    const toml::value<bool> *v = n.as_boolean();
    if (v == nullptr) {
      FailType(ctx, key, n, "a boolean");
    }
    return v->get();
  }

  std::string String(const std::string &ctx, const std::string &key, const toml::node &n) const {
    const toml::value<std::string> *v = n.as_string();
    if (v == nullptr) {
      FailType(ctx, key, n, "a string");
    }
    return v->get();
  }

  // A PCI function name; it must be one of the functions that the platform has.
  PciFunction Pci(const std::string &ctx, const std::string &key, const toml::node &n) const {
    const std::string name = String(ctx, key, n);
    PciFunction f;
    if (!ParsePciName(name, f)) {
      FailKey(ctx, key, LineOf(n), Quoted(name) + " is not a PCI function (bus:device.function)");
    }
    if (std::find(std::begin(kFunctions), std::end(kFunctions), f) == std::end(kFunctions)) {
      FailKey(ctx, key, LineOf(n), "unknown PCI function " + Quoted(name));
    }
    return f;
  }

  [[noreturn]] void FailUnknownKey(const std::string &ctx, const Entry &e) const {
    FailKey(ctx, std::string(e.key->str()), LineOf(*e.key), "unknown key");
  }

  void ParsePlatform(const toml::table &t, PlatformConfig &p) const {
    const std::string ctx = "[platform]";
    for (const Entry &e : InFileOrder(t)) {
      const std::string k(e.key->str());
      const toml::node &n = *e.node;
      if (k == "hb_ecam_base") {
        p.hbEcamBase = static_cast<uint32_t>(Unsigned(ctx, k, n, 0xFFFFFFFFu));
      } else if (k == "cp_memory_base") {
        p.cpMemoryBase = Unsigned(ctx, k, n, 0x7FFFFFFFFFFFFFFFu);
      } else if (k == "lpc_device_id") {
        p.lpcDeviceId = static_cast<uint16_t>(Unsigned(ctx, k, n, 0xFFFFu));
      } else if (k == "absent") {
        const toml::array *a = n.as_array();
        if (a == nullptr) {
          FailType(ctx, k, n, "an array of PCI function names");
        }
        p.absent.clear();
        for (size_t i = 0; i < a->size(); ++i) {
          p.absent.push_back(Pci(ctx, k + "[" + std::to_string(i) + "]", *a->get(i)));
        }
      } else if (k == "reset_takes_effect") {
        p.resetTakesEffect = Bool(ctx, k, n);
      } else if (k == "interrupts_enabled") {
        p.interruptsEnabled = Bool(ctx, k, n);
      } else if (k == "data_writable") {
        p.dataWritable = Bool(ctx, k, n);
        p.dataWritableLine = LineOf(n);
      } else {
        FailUnknownKey(ctx, e);
      }
    }
  }

  void ParsePei(const toml::table &t, PeiConfig &p) const {
    const std::string ctx = "[pei]";
    for (const Entry &e : InFileOrder(t)) {
      const std::string k(e.key->str());
      const toml::node &n = *e.node;
      if (k == "install_ppi_status") {
        p.installPpiStatus = String(ctx, k, n);
        uint64_t code;
        bool isError;
        if (!EfiStatusCodeFromName(p.installPpiStatus, code, isError)) {
          FailKey(ctx, k, LineOf(n), "unknown status " + Quoted(p.installPpiStatus));
        }
        if (!Ia32StatusFromName(p.installPpiStatus, code, isError)) {
          FailKey(ctx, k, LineOf(n),
                  Quoted(p.installPpiStatus) + " does not fit the 32-bit EFI_STATUS of IA-32");
        }
      } else if (k == "create_hob_fails") {
        p.createHobFails = Bool(ctx, k, n);
      } else {
        FailUnknownKey(ctx, e);
      }
    }
  }

  void ParsePpi(const toml::table &t, PpiConfig &p) const {
    const std::string ctx = "[ppi]";
    for (const Entry &e : InFileOrder(t)) {
      const std::string k(e.key->str());
      const toml::node &n = *e.node;
      if (k == "stall") {
        p.stall = Bool(ctx, k, n);
      } else if (k == "policy") {
        p.policy = Bool(ctx, k, n);
      } else if (k == "doorbell_disabled") {
        p.doorbellDisabled = static_cast<uint8_t>(Unsigned(ctx, k, n, 0xFF));
      } else if (k == "reset_support") {
        p.resetSupport = Bool(ctx, k, n);
      } else {
        FailUnknownKey(ctx, e);
      }
    }
  }

  // One element of `reads`: a number, or { value, count }. Values are checked against the
  // width once the whole table is read.
  ScriptEntry ReadEntry(const std::string &ctx, const std::string &key, const toml::node &n,
                        std::vector<const toml::node *> &valueNodes) const {
    ScriptEntry entry;
    if (n.is_integer()) {
      entry.value = static_cast<uint32_t>(Unsigned(ctx, key, n, 0xFFFFFFFFu));
      valueNodes.push_back(&n);
      return entry;
    }
    if (!n.is_table()) {
      FailType(ctx, key, n, "an integer or a { value, count } table");
    }
    valueNodes.push_back(nullptr);
    for (const Entry &e : InFileOrder(*n.as_table())) {
      const std::string k(e.key->str());
      if (k == "value") {
        entry.value = static_cast<uint32_t>(Unsigned(ctx, key + ".value", *e.node, 0xFFFFFFFFu));
        valueNodes.back() = e.node;
      } else if (k == "count") {
        const toml::value<int64_t> *c = e.node->as_integer();
        if (c == nullptr) {
          FailType(ctx, key + ".count", *e.node, "an integer");
        }
        if (c->get() < 1) {
          FailKey(ctx, key + ".count", LineOf(*e.node), AsWritten(*c) + " is not at least 1");
        }
        entry.count = static_cast<uint64_t>(c->get());
      } else {
        FailKey(ctx, std::string(key).append(".").append(k), LineOf(*e.key), "unknown key");
      }
    }
    return entry;
  }

  RegisterScript ParseReg(const toml::table &t) const {
    const std::string ctx = "[[reg]]";
    RegisterScript r;
    r.line = LineOf(t);
    std::string spaceKey; // pci, mem or io, once given

    int spaceLine = 0;
    const toml::node *offsetNode = nullptr;
    const toml::node *valueNode = nullptr;
    std::vector<const toml::node *> readValueNodes;
    for (const Entry &e : InFileOrder(t)) {
      const std::string k(e.key->str());
      const toml::node &n = *e.node;
      if (k == "pci" || k == "mem" || k == "io") {
        if (!spaceKey.empty()) {
          FailKey(ctx, k, LineOf(*e.key),
                  "only one of pci, mem, io may be given (already " + spaceKey + ")");
        }
        spaceKey = k;
        spaceLine = LineOf(n);
        if (k == "pci") {
          r.space = RegisterScript::Space::Pci;
          r.pci = Pci(ctx, k, n);
        } else if (k == "mem") {
          r.space = RegisterScript::Space::Mem;
          r.address = static_cast<uint32_t>(Unsigned(ctx, k, n, 0xFFFFFFFFu));
        } else {
          r.space = RegisterScript::Space::Io;
          r.address = static_cast<uint32_t>(Unsigned(ctx, k, n, 0xFFFFu));
        }
      } else if (k == "offset") {
        r.offset = static_cast<uint32_t>(Unsigned(ctx, k, n, 0xFFF));
        offsetNode = &n;
      } else if (k == "width") {
        const uint64_t w = Unsigned(ctx, k, n, 0xFFFFFFFFu);
        if (w != 8 && w != 16 && w != 32) {
          FailKey(ctx, k, LineOf(n), std::to_string(w) + " is not 8, 16 or 32");
        }
        r.width = static_cast<unsigned>(w);
      } else if (k == "value") {
        r.value = static_cast<uint32_t>(Unsigned(ctx, k, n, 0xFFFFFFFFu));
        valueNode = &n;
      } else if (k == "reads") {
        const toml::array *a = n.as_array();
        if (a == nullptr) {
          FailType(ctx, k, n, "an array");
        }
        for (size_t i = 0; i < a->size(); ++i) {
          r.reads.push_back(
              ReadEntry(ctx, k + "[" + std::to_string(i) + "]", *a->get(i), readValueNodes));
        }
      } else {
        FailUnknownKey(ctx, e);
      }
    }

    if (spaceKey.empty()) {
      Fail(r.line, ctx + ": needs one of pci, mem, io");
    }
    if (offsetNode != nullptr && r.space != RegisterScript::Space::Pci) {
      FailKey(ctx, "offset", LineOf(*offsetNode), "only applies with pci");
    }
    // Every byte of a memory register must lie below 4 GiB, and either inside the doorbell block
    // or outside it. An I/O port is a register of its own per number and width (a 32-bit port at
    // 0xFFFE is one register, as the module's 16-bit port arithmetic reaches it), so every port
    // 0x0000 to 0xFFFF takes every width.
    const uint64_t first = r.address;
    const uint64_t end = first + r.width / 8;
    const std::string at = Hex(first) + " with width " + std::to_string(r.width);
    if (r.space == RegisterScript::Space::Mem && end > (uint64_t{1} << 32)) {
      FailKey(ctx, spaceKey, spaceLine, at + " crosses 4 GiB");
    }
    if (r.space == RegisterScript::Space::Mem && addrmap::StraddlesDoorbell(first, end - first)) {
      FailKey(ctx, spaceKey, spaceLine,
              at + " straddles an edge of the doorbell block (" + Hex(addrmap::kDoorbellBase) +
                  " to " + Hex(addrmap::kDoorbellBase + addrmap::kDoorbellSize - 1) + ")");
    }
    const uint32_t mask = r.width == 32 ? 0xFFFFFFFFu : (1u << r.width) - 1;
    const std::string widthText = " does not fit width " + std::to_string(r.width);
    if (offsetNode != nullptr && r.offset % (r.width / 8) != 0) {
      FailKey(ctx, "offset", LineOf(*offsetNode),
              Hex(r.offset) + " is not aligned to width " + std::to_string(r.width));
    }
    if (valueNode != nullptr && (r.value & ~mask) != 0) {
      FailKey(ctx, "value", LineOf(*valueNode), Hex(r.value) + widthText);
    }
    for (size_t i = 0; i < r.reads.size(); ++i) {
      if ((r.reads[i].value & ~mask) != 0) {
        const toml::node *n = readValueNodes[i];
        FailKey(ctx, "reads[" + std::to_string(i) + "]", n != nullptr ? LineOf(*n) : r.line,
                Hex(r.reads[i].value) + widthText);
      }
    }
    return r;
  }

  // A [[hob]] table. HobLength defaults to what the given fields need: 24 bytes of GUID-extension
  // header and the data, rounded up to 8, for a GUID-extension HOB or one with a name or data;
  // the 8-byte generic header otherwise.
  SeededHob ParseHob(const toml::table &t) const {
    const std::string ctx = "[[hob]]";
    SeededHob h;
    h.line = LineOf(t);
    const toml::node *lengthNode = nullptr;
    const toml::node *nameNode = nullptr;
    const toml::node *dataNode = nullptr;
    for (const Entry &e : InFileOrder(t)) {
      const std::string k(e.key->str());
      const toml::node &n = *e.node;
      if (k == "type") {
        h.type = static_cast<uint16_t>(Unsigned(ctx, k, n, 0xFFFF));
        if (h.type == 0xFFFF) {
          FailKey(ctx, k, LineOf(n),
                  "0xFFFF is the end-of-list HOB, which the platform places after the seeded ones");
        }
      } else if (k == "length") {
        const uint64_t length = Unsigned(ctx, k, n, 0xFFF8);
        if (length < 8) {
          FailKey(ctx, k, LineOf(n),
                  AsWritten(*n.as_integer()) + " is below 8, the size of the generic HOB header");
        }
        if (length % 8 != 0) {
          FailKey(ctx, k, LineOf(n),
                  AsWritten(*n.as_integer()) + " is not a multiple of 8 (HOBs are 8-byte aligned)");
        }
        h.length = static_cast<uint16_t>(length);
        lengthNode = &n;
      } else if (k == "name") {
        const std::string text = String(ctx, k, n);
        if (!ParseGuid(text, h.name)) {
          FailKey(ctx, k, LineOf(n),
                  Quoted(text) + " is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
        }
        h.hasName = true;
        nameNode = &n;
      } else if (k == "data") {
        const std::string text = String(ctx, k, n);
        if (!ParseHexBytes(text, h.data)) {
          FailKey(ctx, k, LineOf(n), "expected hex digits, two a byte, no separators");
        }
        dataNode = &n;
      } else {
        FailUnknownKey(ctx, e);
      }
    }
    const size_t needs = sizeof(h.name) + 8 + h.data.size();
    if (lengthNode == nullptr) {
      const bool guidShaped = h.type == 0x0004 || nameNode != nullptr || dataNode != nullptr;
      const size_t length = guidShaped ? (needs + 7) & ~size_t{7} : 8;
      if (length > 0xFFF8) {
        FailKey(ctx, "data", LineOf(*dataNode),
                std::to_string(h.data.size()) +
                    " bytes do not fit a HOB (HobLength 0xFFF8 at most)");
      }
      h.length = static_cast<uint16_t>(length);
    } else if (nameNode != nullptr && h.length < 24) {
      FailKey(ctx, "name", LineOf(*nameNode),
              "does not fit HobLength " + AsWritten(*lengthNode->as_integer()) +
                  " (the name takes bytes 8 to 23)");
    } else if (dataNode != nullptr && h.length < needs) {
      FailKey(ctx, "data", LineOf(*dataNode),
              std::to_string(h.data.size()) + " bytes do not fit HobLength " +
                  AsWritten(*lengthNode->as_integer()) + " (the data starts at byte 24)");
    }
    return h;
  }

  ServiceCall ParseCall(const toml::table &t) const {
    const std::string ctx = "[[call]]";
    ServiceCall c;
    c.line = LineOf(t);

    // fn first: it decides which of the other keys belong to the call.
    if (const toml::node *n = t.get("fn")) {
      const std::string name = String(ctx, "fn", *n);
      bool found = false;
      for (ServiceFn fn :
           {ServiceFn::WaitForCoprocessorReady, ServiceFn::CheckCoprocessorBootStatus,
            ServiceFn::NotifyMemoryReady, ServiceFn::PerformCoprocessorAction}) {
        if (name == ServiceFnName(fn)) {
          c.fn = fn;
          found = true;
        }
      }
      if (!found) {
        FailKey(ctx, "fn", LineOf(*n), "unknown service " + Quoted(name));
      }
    }

    const bool hasThis = c.fn != ServiceFn::PerformCoprocessorAction;
    for (const Entry &e : InFileOrder(t)) {
      const std::string k(e.key->str());
      const toml::node &n = *e.node;
      bool applies = true;
      if (k == "fn") {
        continue;
      } else if (k == "pei_services") {
        const std::string v = String(ctx, k, n);
        if (v == "entry") {
          c.peiServices = PeiServicesArg::Entry;
        } else if (v == "other") {
          c.peiServices = PeiServicesArg::Other;
        } else if (v == "null") {
          c.peiServices = PeiServicesArg::Null;
        } else {
          FailKey(ctx, k, LineOf(n), Quoted(v) + " is not entry, other or null");
        }
      } else if (k == "this") {
        applies = hasThis;
        if (applies) {
          const std::string v = String(ctx, k, n);
          if (v == "ppi") {
            c.self = ThisArg::Ppi;
          } else if (v == "null") {
            c.self = ThisArg::Null;
          } else {
            FailKey(ctx, k, LineOf(n), Quoted(v) + " is not ppi or null");
          }
        }
      } else if (k == "flag") {
        applies = c.fn == ServiceFn::CheckCoprocessorBootStatus;
        if (applies) {
          c.flag = static_cast<uint8_t>(Unsigned(ctx, k, n, 0xFF));
        }
      } else if (k == "memory_status" || k == "doorbell_value" || k == "doorbell_mode") {
        applies = c.fn == ServiceFn::NotifyMemoryReady;
        if (applies && k == "memory_status") {
          c.memoryStatus = static_cast<uint8_t>(Unsigned(ctx, k, n, 0xFF));
        } else if (applies && k == "doorbell_value") {
          c.doorbellValue = static_cast<uint32_t>(Unsigned(ctx, k, n, 0xFFFFFFFFu));
        } else if (applies) {
          c.doorbellMode = static_cast<uint32_t>(Unsigned(ctx, k, n, 0xFFFFFFFFu));
        }
      } else if (k == "action") {
        applies = c.fn == ServiceFn::PerformCoprocessorAction;
        if (applies) {
          c.action = static_cast<uint8_t>(Unsigned(ctx, k, n, 0xFF));
        }
      } else {
        FailUnknownKey(ctx, e);
      }
      if (!applies) {
        FailKey(ctx, k, LineOf(*e.key), std::string("does not apply to fn ") + ServiceFnName(c.fn));
      }
    }
    return c;
  }

  std::string path_;
};

} // namespace

Scenario ParseScenarioText(const std::string &text, const std::string &path) {
  CheckTomlShape(text, path);
  toml::table root;
  try {
    root = toml::parse(std::string_view(text), std::string_view(path));
  } catch (const toml::parse_error &e) {
    throw InputError(path, static_cast<int>(e.source().begin.line),
                     "invalid TOML: " + std::string(e.description()));
  }
  return Parser(path).Parse(root);
}

Scenario ParseScenarioFile(const std::string &path) {
  return ParseScenarioText(ReadInputFile(path, kMaxScenarioBytes), path);
}

} // namespace vp
