// What the files of the scenario parser share: toml++ with the project's settings, the helpers
// that read TOML values and name them in errors, and the parser itself (ScenarioParser.cpp: the
// file's top level; PlatformTables.cpp: [platform], [pei], [ppi]; RegisterScripts.cpp: [[reg]];
// HobsAndCalls.cpp: [[hob]] and [[call]]). Included by those files only.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// toml++ is compiled into the parser's files from its headers rather than linked as Debian's
// shared library, so that its settings are the project's own whatever compiler builds it: its
// internal assumptions (which clang may turn into undefined behaviour when one does not hold for
// some input) are plain no-ops, and a point it takes as unreachable stops the program instead of
// being undefined. CheckTomlShape bounds the input's size and nesting before it is parsed.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 1
#include <toml++/impl/preprocessor.h>
#undef TOML_ASSUME
#define TOML_ASSUME(...) static_assert(true)
#undef TOML_UNREACHABLE
#define TOML_UNREACHABLE __builtin_trap()
#include <toml++/toml.h>

#include "common/Errors.h"
#include "scenario/RegisterMap.h"
#include "scenario/Scenario.h"
#include "support/Guid.h"

namespace vp::scenario_file {

using addrmap::kFunctions;

inline int LineOf(const toml::node &n) {
  return static_cast<int>(n.source().begin.line);
}
inline int LineOf(const toml::key &k) {
  return static_cast<int>(k.source().begin.line);
}

inline const char *TypeName(const toml::node &n) {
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

inline std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// An integer the way the file wrote it: hex when it was hex, decimal otherwise.
inline std::string AsWritten(const toml::value<int64_t> &v) {
  if (v.get() >= 0 &&
      (v.flags() & toml::value_flags::format_as_hexadecimal) != toml::value_flags::none) {
    return Hex(static_cast<uint64_t>(v.get()));
  }
  return std::to_string(v.get());
}

inline std::string Quoted(const std::string &s) {
  return "\"" + s + "\"";
}

struct Entry {
  const toml::key *key;
  const toml::node *node;
};

// The entries of a table in file order, so that the first problem reported is the first one in
// the file (toml++ keeps tables sorted by key).
inline std::vector<Entry> InFileOrder(const toml::table &t) {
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

inline bool ParsePciName(const std::string &s, PciFunction &out) {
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

inline int HexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// Hex digits, two a byte, no separators; either case.
inline bool ParseHexBytes(const std::string &text, std::vector<uint8_t> &out) {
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

// A GUID in its canonical text form, 8-4-4-4-12 hex digits of either case, into EFI_GUID layout
// (support/Guid.h); `out` is left as it was when `text` is not one.
inline bool ParseGuid(const std::string &text, uint8_t (&out)[16]) {
  support::Guid parsed{};
  if (!support::ParseGuid(text, parsed)) {
    return false;
  }
  std::copy(parsed.begin(), parsed.end(), std::begin(out));
  return true;
}

class Parser {
public:
  explicit Parser(const std::string &path) : path_(path) {}

  // The scenario of the whole file; InputError for the first mistake in it.
  Scenario parse(const toml::table &root);

private:
  [[noreturn]] void fail(int line, const std::string &what) const {
    throw InputError(path_, line, what);
  }

  // "[platform] hb_ecam_base: " and the like.
  [[noreturn]] void failKey(const std::string &ctx, const std::string &key, int line,
                            const std::string &what) const {
    fail(line, (ctx.empty() ? key : ctx + " " + key) + ": " + what);
  }

  [[noreturn]] void failType(const std::string &ctx, const std::string &key, const toml::node &n,
                             const char *expected) const {
    failKey(ctx, key, LineOf(n), std::string("expected ") + expected + ", got " + TypeName(n));
  }

  const toml::table &table(const std::string &ctx, const std::string &key, const toml::key &k,
                           const toml::node &n) const {
    if (!n.is_table()) {
      failKey(ctx, key, LineOf(k), std::string("expected a table, got ") + TypeName(n));
    }
    return *n.as_table();
  }

  std::vector<const toml::table *> tableArray(const std::string &key, const toml::key &k,
                                              const toml::node &n) const {
    const toml::array *a = n.as_array();
    if (a == nullptr) {
      failKey("", key, LineOf(k),
              std::string("expected an array of tables ([[") + key + "]]), got " + TypeName(n));
    }
    std::vector<const toml::table *> tables;
    for (size_t i = 0; i < a->size(); ++i) {
      const toml::node &el = *a->get(i);
      if (!el.is_table()) {
        failType("", key + "[" + std::to_string(i) + "]", el, "a table");
      }
      tables.push_back(el.as_table());
    }
    return tables;
  }

  // An integer in 0..max.
  uint64_t readUnsigned(const std::string &ctx, const std::string &key, const toml::node &n,
                        uint64_t max) const {
    const toml::value<int64_t> *v = n.as_integer();
    if (v == nullptr) {
      failType(ctx, key, n, "an integer");
    }
    if (v->get() < 0 || static_cast<uint64_t>(v->get()) > max) {
      failKey(ctx, key, LineOf(n), AsWritten(*v) + " is out of range 0.." + Hex(max));
    }
    return static_cast<uint64_t>(v->get());
  }

  bool readBool(const std::string &ctx, const std::string &key, const toml::node &n) const {
    const toml::value<bool> *v = n.as_boolean();
    if (v == nullptr) {
      failType(ctx, key, n, "a boolean");
    }
    return v->get();
  }

  std::string string(const std::string &ctx, const std::string &key, const toml::node &n) const {
    const toml::value<std::string> *v = n.as_string();
    if (v == nullptr) {
      failType(ctx, key, n, "a string");
    }
    return v->get();
  }

  // A PCI function name; it must be one of the functions that the platform has.
  PciFunction pci(const std::string &ctx, const std::string &key, const toml::node &n) const {
    const std::string name = string(ctx, key, n);
    PciFunction f;
    if (!ParsePciName(name, f)) {
      failKey(ctx, key, LineOf(n), Quoted(name) + " is not a PCI function (bus:device.function)");
    }
    if (std::find(std::begin(kFunctions), std::end(kFunctions), f) == std::end(kFunctions)) {
      failKey(ctx, key, LineOf(n), "unknown PCI function " + Quoted(name));
    }
    return f;
  }

  [[noreturn]] void failUnknownKey(const std::string &ctx, const Entry &e) const {
    failKey(ctx, std::string(e.key->str()), LineOf(*e.key), "unknown key");
  }

  // [platform], [pei] and [ppi] into `p`, each key checked.
  void parsePlatform(const toml::table &t, PlatformConfig &p) const;
  void parsePei(const toml::table &t, PeiConfig &p) const;
  void parsePpi(const toml::table &t, PpiConfig &p) const;

  // One element of `reads`: a number, or { value, count }. Values are checked against the
  // width once the whole table is read.
  ScriptEntry readEntry(const std::string &ctx, const std::string &key, const toml::node &n,
                        std::vector<const toml::node *> &valueNodes) const;

  // A [[reg]] table: its place, width and what it reads as, checked against one another.
  RegisterScript parseReg(const toml::table &t) const;

  // A [[hob]] table. HobLength defaults to what the given fields need: 24 bytes of GUID-extension
  // header and the data, rounded up to 8, for a GUID-extension HOB or one with a name or data;
  // the 8-byte generic header otherwise.
  SeededHob parseHob(const toml::table &t) const;

  // A [[call]] table: the service and the arguments that apply to it.
  ServiceCall parseCall(const toml::table &t) const;

  std::string path_;
};

} // namespace vp::scenario_file
