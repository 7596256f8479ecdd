/*
 * Keeps the debugger's stops and tells whether an instruction, a memory access or a bus event
 * meets one. Z and z packets change the breakpoints and watchpoints, and `monitor` commands change
 * the bus stops; both check the text and the limits before they store anything. On the other side,
 * `watchHit` and `busHit` only read these lists and report the first match in the order of
 * insertion. Bus stops are matched by the register name as the register table spells it, so the
 * lookup when a stop is added decides what later matches.
 */
#include "gdb/StopPoints.h"

#include <algorithm>
#include <cctype>

#include "gdb/RemotePackets.h"
#include "scenario/RegisterMap.h"
#include "support/Hex.h"
#include "trace/TraceRecord.h"

namespace vp::gdb {

namespace {

// Splits at spaces only, and a run of them gives no empty word. The words are views into `s`, so
// the caller's text must outlive them.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') {
      ++i;
    }
    size_t j = i;
    while (j < s.size() && s[j] != ' ') {
      ++j;
    }
    if (j > i) {
      words.push_back(s.substr(i, j - i));
    }
    i = j;
  }
  return words;
}

bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because `std::equal` would otherwise read past a shorter `b`. The
  // casts matter too: `toupper` is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// A number as 0xHEX or decimal, up to `max`.
std::optional<uint64_t> ParseNumber(std::string_view s, uint64_t max) {
  std::optional<uint64_t> v;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    v = ParseHexNumber(s.substr(2));
  } else if (!s.empty() && s.size() <= 19 &&
             std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // The sum cannot overflow: at most 19 digits are let in, and 9999999999999999999 is still
    // below 2^64.
    uint64_t n = 0;
    for (char c : s) {
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    v = n;
  }
  if (v && *v > max) {
    return std::nullopt;
  }
  return v;
}

// A word of the debugger's as the answer quotes it: at most 64 characters, anything but
// printable ASCII as '?'.
std::string Quoted(std::string_view word) {
  std::string s(word.substr(0, 64));
  for (char &c : s) {
    // Where char is signed, bytes from 0x80 up are negative and fall under the first test; where
    // it is unsigned, the second one catches them. Line breaks are replaced too, so a quoted word
    // cannot split the answer.
    if (c < 0x20 || c > 0x7E) {
      c = '?';
    }
  }
  return "'" + s + "'";
}

using support::Hex;

const char *kMonitorHelp = "monitor break io PORT [r|w|rw]   stop on an access to an I/O port\n"
                           "monitor break NAME [r|w|rw]      stop on an access to a register\n"
                           "monitor break reset              stop when a reset takes effect\n"
                           "monitor break                    list the bus stops\n"
                           "monitor delete [N]               delete bus stop N, or all\n";

} // namespace

// The packet is read by position: in `Z2,1000,4`, p[0] tells insertion from removal, p[1] is the
// type, and the address and kind start at p[3]. Any first letter but `Z` removes.
std::string StopPoints::insertOrRemove(std::string_view p) {
  if (p.size() < 3 || p[2] != ',' || (p[1] != '0' && (p[1] < '2' || p[1] > '4'))) {
    return ""; // Z1 (hardware breakpoints) and other kinds are not offered
  }
  uint64_t addr = 0;
  uint64_t kind = 0;
  if (!ParsePair(p.substr(3), addr, kind)) {
    return "E00";
  }
  const bool insert = p[0] == 'Z';
  if (p[1] == '0') {
    if (!InAddressSpace(addr, kind)) { // an instruction of `kind` bytes at `addr`
      return "E01";
    }
    if (!insert) {
      // Breakpoints are kept by address alone; `kind` serves only for the range check. Removing
      // one that is not there is still "OK".
      breakpoints_.erase(static_cast<uint32_t>(addr));
      return "OK";
    }
    if (breakpoints_.size() >= kMaxBreakpoints) {
      return "E01";
    }
    breakpoints_.insert(static_cast<uint32_t>(addr));
    return "OK";
  }
  // A watchpoint of `kind` bytes at `addr`: at least one, all within 32 bits.
  if (kind == 0 || !InAddressSpace(addr, kind)) {
    return "E01";
  }
  // For a watchpoint, the packet's `kind` field is the length in bytes, while the type digit
  // becomes `Watchpoint::kind`.
  const Watchpoint w{static_cast<uint32_t>(addr), static_cast<uint32_t>(kind), p[1] - '0'};
  const auto same = [&](const Watchpoint &o) {
    return o.addr == w.addr && o.len == w.len && o.kind == w.kind;
  };
  if (!insert) {
    // Address, length and type must all agree: a read watchpoint does not go away with the removal
    // of a write one on the same bytes.
    const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), same);
    if (it != watchpoints_.end()) {
      watchpoints_.erase(it);
    }
    return "OK";
  }
  if (watchpoints_.size() >= kMaxWatchpoints) {
    return "E01";
  }
  watchpoints_.push_back(w);
  return "OK";
}

std::optional<WatchHit> StopPoints::watchHit(bool write, uint32_t addr, uint32_t size) const {
  // In 64 bits, since an access of 4 bytes at 0xFFFFFFFC ends at 0x100000000, which would wrap to
  // 0 in 32.
  const uint64_t end = uint64_t{addr} + size;
  for (const Watchpoint &w : watchpoints_) {
    // Type 4 takes either direction; for 2 and 3, the comparison makes 2 match writes only and 3
    // reads only.
    const bool kindMatches = w.kind == 4 || (w.kind == 2) == write;
    // Two half-open ranges overlap when each starts before the other ends. A dword access at
    // 0x1000 meets a watchpoint of 2 bytes at 0x1002, and the address reported is the larger
    // start, 0x1002.
    if (kindMatches && addr < uint64_t{w.addr} + w.len && w.addr < end) {
      return WatchHit{w.kind == 2   ? "watch"
                      : w.kind == 3 ? "rwatch"
                                    : "awatch",
                      std::max(addr, w.addr)};
    }
  }
  return std::nullopt;
}

std::string StopPoints::describe(const BusStop &b) {
  std::string s = "bus stop " + std::to_string(b.id) + ": ";
  switch (b.what) {
  case BusStop::What::Reset:
    return s + "reset";
  case BusStop::What::Port:
    s += "io " + Hex(b.port);
    break;
  case BusStop::What::Register:
    s += b.name;
    break;
  }
  return s + (b.onRead && b.onWrite ? " read or write" : b.onRead ? " read" : " write");
}

bool StopPoints::addBusStop(std::string_view args, std::string &out) {
  const std::vector<std::string_view> w = Words(args);
  if (w.empty()) {
    out = "break needs what to stop on (monitor help)\n";
    return false;
  }
  if (busStops_.size() >= kMaxBusStops) {
    out = "at most " + std::to_string(kMaxBusStops) + " bus stops\n";
    return false;
  }
  BusStop b;
  // Index of the word that may give the direction: 1 after `reset` or a register name, 2 after `io
  // PORT`.
  size_t next = 1;
  if (w[0] == "reset") {
    b.what = BusStop::What::Reset;
  } else if (w[0] == "io") {
    const auto port = w.size() > 1 ? ParseNumber(w[1], 0xFFFF) : std::nullopt;
    if (!port) {
      out = "break io needs a port from 0 to 0xFFFF (0xCF9 or 3321)\n";
      return false;
    }
    b.what = BusStop::What::Port;
    b.port = static_cast<uint16_t>(*port);
    next = 2;
  } else {
    size_t count = 0;
    const RegisterInfo *regs = Registers(count);
    const RegisterInfo *found = nullptr;
    for (size_t i = 0; i < count && found == nullptr; ++i) {
      if (SameName(w[0], regs[i].name)) {
        found = &regs[i];
      }
    }
    if (found == nullptr) {
      out = "no register named " + Quoted(w[0]) + " (cpboot-vp registers lists them)\n";
      return false;
    }
    b.what = BusStop::What::Register;
    // The table's spelling is stored, not the debugger's: the name is looked up without regard to
    // case, but `busHit` compares it exactly.
    b.name = found->name;
  }
  if (w.size() > next) {
    const std::string_view dir = w[next];
    if (b.what == BusStop::What::Reset || w.size() > next + 1 ||
        (dir != "r" && dir != "w" && dir != "rw")) {
      out = "unexpected " + Quoted(dir) + " (the direction is r, w or rw)\n";
      return false;
    }
    // `rw` passes both tests, `r` clears only `onWrite` and `w` only `onRead`. With no direction
    // given, both keep their default, true.
    b.onRead = dir != "w";
    b.onWrite = dir != "r";
  }
  // Taken only after every check has passed, so a refused command uses up no number.
  b.id = nextId_++;
  busStops_.push_back(b);
  out = describe(b) + "\n";
  return true;
}

bool StopPoints::monitor(std::string_view command, std::string &out) {
  const std::vector<std::string_view> w = Words(command);
  if (w.empty() || w[0] == "help") {
    out = kMonitorHelp;
    return true;
  }
  if (w[0] == "break") {
    if (w.size() == 1) {
      out.clear();
      for (const BusStop &b : busStops_) {
        out += describe(b) + "\n";
      }
      if (busStops_.empty()) {
        out = "no bus stops\n";
      }
      return true;
    }
    // Only spaces can come before the first word, so the first "break" found is the command
    // itself, and the rest is passed on.
    return addBusStop(command.substr(command.find("break") + 5), out);
  }
  if (w[0] == "delete" && w.size() <= 2) {
    if (w.size() == 1) {
      busStops_.clear();
      out = "deleted every bus stop\n";
      return true;
    }
    const auto id = ParseNumber(w[1], 0xFFFFFFFF);
    // A word that is not a number leaves `id` empty and matches nothing, so it gets the same
    // answer as an unknown number.
    const auto it = std::find_if(busStops_.begin(), busStops_.end(),
                                 [&](const BusStop &b) { return id && b.id == *id; });
    if (it == busStops_.end()) {
      out = "no bus stop " + Quoted(w[1]) + "\n";
      return false;
    }
    busStops_.erase(it);
    out = "deleted bus stop " + std::string(w[1]) + "\n";
    return true;
  }
  out = "unknown monitor command " + Quoted(w[0]) + " (monitor help)\n";
  return false;
}

std::optional<std::string> StopPoints::busHit(const TraceRecord &r) const {
  for (const BusStop &b : busStops_) {
    bool hit = false;
    // A reset is matched without looking at the direction, which its stops do not take.
    if (r.kind == EventKind::PlatformReset) {
      hit = b.what == BusStop::What::Reset;
    } else if ((r.kind == EventKind::Io || r.kind == EventKind::Mem) &&
               (r.write ? b.onWrite : b.onRead)) {
      if (b.what == BusStop::What::Port) {
        // The port that the access names, as the trace shows it: a dword at 0xCF8 is
        // PCI_CONFIG_ADDRESS, not an access to 0xCF9 (the chipset decodes it so).
        hit = r.kind == EventKind::Io && b.port == r.addr;
      } else if (b.what == BusStop::What::Register) {
        // A record can carry two registers, and a stop on either name hits. The text below names
        // `selected` when both are there.
        hit = (r.reg != nullptr && b.name == r.reg->name) ||
              (r.selected != nullptr && b.name == r.selected->name);
      }
    }
    if (!hit) {
      continue;
    }
    if (r.kind == EventKind::PlatformReset) {
      return describe(b) + ": a " + ResetKindName(r.resetKind) + " reset takes effect";
    }
    std::string what = describe(b) + ": " + (r.kind == EventKind::Io ? "io " : "mem ") +
                       (r.write ? "write " : "read ") + Hex(r.addr) + " = " + Hex(r.value);
    const RegisterInfo *name = r.selected != nullptr ? r.selected : r.reg;
    if (name != nullptr) {
      what += std::string(" (") + name->name + ")";
    }
    return what;
  }
  return std::nullopt;
}

// `nextId_` is left as it is, so later bus stops go on counting and do not take up the old
// numbers.
void StopPoints::clear() {
  breakpoints_.clear();
  watchpoints_.clear();
  busStops_.clear();
}

} // namespace vp::gdb
