// What the files of the GDB server share (GdbServer.cpp: the packets and the live run;
// ServerAccess.cpp: registers, memory and the debugger's writes; ServerReplay.cpp: reverse
// execution): its bounds, small parsers of packet fields, and the replay that runs the scenario
// again. Included by those files only.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gdb/GdbServer.h"
#include "trace/TraceRecord.h"

namespace vp::gdb {

static_assert(static_cast<int>(CpuReg::Count) == 32, "the target description lists 32 registers");

// The debugger's writes in the run that the replays make again: at most this many, of at most
// this many bytes in all; a write past either is refused.
constexpr size_t kMaxWrites = 4096;
constexpr size_t kMaxWriteBytes = 1 << 20;
// Bytes of device memory whose last value on the bus is kept for the debugger's reads.
constexpr size_t kMaxBusView = 1 << 16;
// Between two looks for an interrupt from the debugger, in instructions.
constexpr uint32_t kPollMask = 0x3FF;
// How long the debugger has, in all, to take the exit and close the connection, in milliseconds:
// a peer that keeps sending after the exit does not keep the run alive past it.
constexpr int kGoodbyeMs = 2000;
inline std::string Hex32(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

inline bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The bytes of X's binary data: `}` and the byte XOR 0x20 for an escaped byte. Nullopt for a
// `}` at the end.
inline std::optional<std::vector<uint8_t>> Unescape(std::string_view data) {
  std::vector<uint8_t> out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '}') {
      out.push_back(static_cast<uint8_t>(data[i]));
    } else if (++i < data.size()) {
      out.push_back(static_cast<uint8_t>(data[i] ^ 0x20));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

inline bool IsBusEvent(const TraceRecord &r) {
  return r.kind == EventKind::Io || r.kind == EventKind::Mem || r.kind == EventKind::PlatformReset;
}

inline GdbServer::Stop WatchStop(const WatchHit &w) {
  return GdbServer::Stop{GdbServer::Signal::Trap,
                         std::string(w.keyword) + ":" + Hex32(w.addr) + ";", ""};
}

// Keeps the bytes of a memory-mapped access as the bus carried them (within kMaxBusView bytes).
inline void Remember(GdbServer::Lane &lane, const TraceRecord &r) {
  if (r.kind != EventKind::Mem) {
    return;
  }
  for (unsigned i = 0; i < r.width / 8u; ++i) {
    const uint32_t at = r.addr + i;
    const auto it = lane.busView.find(at);
    if (it != lane.busView.end()) {
      it->second = static_cast<uint8_t>(r.value >> (8 * i));
    } else if (lane.busView.size() < kMaxBusView) {
      lane.busView.emplace(at, static_cast<uint8_t>(r.value >> (8 * i)));
    }
  }
}

// A run of the scenario again from its start, with no trace, in one of three modes: Scan runs up
// to `limit` and notes the last point before it where a breakpoint, a watchpoint or a bus stop
// hits; Seek runs to `target` and serves the debugger there, stopped for `targetStop`; it then
// goes on as Travel, which stops as the run would, up to `present`, the run's position, where
// it ends with the stop that the run is to serve there, if any (`verdict`).
class GdbServer::Replay : public DebugHook, public TraceSink {
public:
  enum class Mode { Scan, Seek, Travel };
  Replay(GdbServer &server, Mode mode) : server(server), mode(mode) {}

  void beforeInstruction(DebugCpu &cpu, uint32_t eip) override {
    server.replayStep(*this, cpu, eip);
  }
  void afterReturn(DebugCpu &cpu, uint32_t eip) override { server.replayStep(*this, cpu, eip); }
  void onMemoryAccess(DebugCpu &, bool write, uint32_t addr, uint32_t size) override {
    server.replayAccess(*this, write, addr, size);
  }
  void onEvent(const TraceRecord &r) override {
    if (IsBusEvent(r)) {
      server.replayBus(*this, r);
    }
  }

  GdbServer &server;
  Mode mode;
  Lane lane;
  Position limit;                                   // Scan
  Position target;                                  // Seek
  Stop targetStop;                                  // Seek
  Position present;                                 // Seek and Travel
  std::optional<std::pair<Position, Stop>> lastHit; // Scan
  std::optional<Stop> verdict;                      // at the hand-back
  size_t nextWrite = 0;
};

// Thrown through a replay's run to end it (the run knows nothing of it, and passes it on).
struct GdbServer::ReplayOver {
  ReplayEnd end;
};

} // namespace vp::gdb
