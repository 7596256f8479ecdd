// Where the debugger wants the CPU to stop: software breakpoints (Z0), watchpoints on memory
// addresses (Z2 write, Z3 read, Z4 either), and stops on the bus that `monitor` commands set (an
// access to a port or to a named register, a reset that takes effect). Pure bookkeeping and
// matching, bounded in size, so that a hostile debugger can at worst be refused.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vp {
struct TraceRecord;
}

namespace vp::gdb {

constexpr size_t kMaxBreakpoints = 4096;
constexpr size_t kMaxWatchpoints = 64;
constexpr size_t kMaxBusStops = 64;

// A watchpoint that an access hit: the stop reply's keyword ("watch", "rwatch", "awatch") and
// the data address to report (within the watched range).
struct WatchHit {
  const char *keyword;
  uint32_t addr;
};

class StopPoints {
public:
  // Answers Z and z packets (the whole packet): "OK", "E00" for a malformed one, "E01" for a
  // range outside the 32-bit address space or one too many, "" for a kind not offered (Z1).
  std::string insertOrRemove(std::string_view packet);

  bool breakpointAt(uint32_t eip) const { return breakpoints_.count(eip) != 0; }
  bool hasWatchpoints() const { return !watchpoints_.empty(); }
  // The first watchpoint that an access of `size` bytes at `addr` hits, if any.
  std::optional<WatchHit> watchHit(bool write, uint32_t addr, uint32_t size) const;

  // Runs a `monitor` command: true with its output (lines ending in '\n') when done, false with
  // one line saying why when refused.
  bool monitor(std::string_view command, std::string &out);
  // The bus stop that a trace event meets (an io or mem access, a platform_reset), described in
  // one line without '\n', if any.
  std::optional<std::string> busHit(const TraceRecord &r) const;

  // Forgets every breakpoint, watchpoint and bus stop (the debugger detached).
  void clear();

private:
  struct Watchpoint {
    uint32_t addr;
    uint32_t len;
    int kind; // 2 write, 3 read, 4 access
  };
  struct BusStop {
    enum class What { Port, Register, Reset } what;
    uint16_t port = 0;
    std::string name; // a register's, as the traces spell it
    bool onRead = true;
    bool onWrite = true;
    unsigned id = 0;
  };
  bool addBusStop(std::string_view args, std::string &out);
  static std::string describe(const BusStop &b);

  std::set<uint32_t> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  std::vector<BusStop> busStops_;
  unsigned nextId_ = 1;
};

} // namespace vp::gdb
