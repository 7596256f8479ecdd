// The debugger's reads and writes of the registers and of memory, and the writes that the
// replays make again.
#include "gdb/GdbServer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "common/Errors.h"
#include "gdb/ServerParts.h"
#include "gdb/TargetDescription.h"
#include "trace/TraceRecord.h"

namespace vp::gdb {

std::string GdbServer::readRegisters(DebugCpu &cpu) {
  std::string s;
  for (int i = 0; i < static_cast<int>(CpuReg::Count); ++i) {
    const auto r = static_cast<CpuReg>(i);
    uint8_t v[10];
    cpu.readReg(r, v);
    s += HexBytes(v, CpuRegSize(r));
  }
  return s;
}

// Every register that the packet gives a new value: the general registers and EFLAGS change,
// any other change is refused.
std::string GdbServer::writeRegisters(DebugCpu &cpu, std::string_view hex) {
  const auto bytes = ParseHexBytes(hex);
  if (!bytes) {
    return "E00";
  }
  size_t at = 0;
  bool ok = true;
  for (int i = 0; i < static_cast<int>(CpuReg::Count); ++i) {
    const auto r = static_cast<CpuReg>(i);
    const size_t size = CpuRegSize(r);
    if (at + size > bytes->size()) {
      break;
    }
    uint8_t old[10];
    cpu.readReg(r, old);
    if (!std::equal(old, old + size, bytes->begin() + static_cast<long>(at)) &&
        !cpu.writeReg(r, bytes->data() + at)) {
      ok = false;
    }
    at += size;
  }
  return ok ? "OK" : "E01";
}

std::string GdbServer::readMemory(DebugCpu &cpu, std::string_view args) {
  uint64_t addr = 0;
  uint64_t len = 0;
  if (!ParsePair(args, addr, len)) {
    return "E00";
  }
  if (addr >= kAddressSpace) {
    return "E01";
  }
  // No further than the reply holds, nor past the top of the address space.
  len = std::min<uint64_t>({len, (kMaxPacket - 16) / 2, kAddressSpace - addr});
  std::vector<uint8_t> buf(len);
  if (cpu.readMemory(addr, buf.data(), buf.size())) {
    return HexBytes(buf.data(), buf.size());
  }
  // As much as can be read from the start (a read across the end of RAM or of the image), a
  // device's bytes as the bus last carried them.
  const std::map<uint32_t, uint8_t> &view = (past_ != nullptr ? past_->lane : live_).busView;
  size_t n = 0;
  while (n < len) {
    const auto seen = view.find(static_cast<uint32_t>(addr + n));
    if (cpu.readMemory(addr + n, buf.data() + n, 1)) {
    } else if (seen != view.end()) {
      buf[n] = seen->second;
    } else {
      break;
    }
    ++n;
  }
  return n == 0 ? "E01" : HexBytes(buf.data(), n);
}

// M (hex data) and X (binary data).
std::string GdbServer::writeMemory(DebugCpu &cpu, std::string_view args, bool binary) {
  const size_t colon = args.find(':');
  uint64_t addr = 0;
  uint64_t len = 0;
  if (colon == std::string_view::npos || !ParsePair(args.substr(0, colon), addr, len)) {
    return "E00";
  }
  const std::string_view data = args.substr(colon + 1);
  const auto bytes = binary ? Unescape(data) : ParseHexBytes(data);
  if (!bytes || bytes->size() != len) {
    return "E00";
  }
  if (!InAddressSpace(addr, len)) {
    return "E01";
  }
  return cpu.writeMemory(addr, bytes->data(), bytes->size()) ? "OK" : "E01";
}

// G, P, M and X. In the past (a replay) nothing can be changed; in the run, a change that took
// is kept for the replays to make at the same point.
std::string GdbServer::write(DebugCpu &cpu, std::string_view p) {
  if (past_ != nullptr) {
    return "E01";
  }
  if (writes_.size() >= kMaxWrites || writeBytes_ + p.size() > kMaxWriteBytes) {
    return "E01";
  }
  std::string r = applyWrite(cpu, p);
  if (r == "OK" && replay_) {
    writes_.emplace_back(live_.pos, std::string(p));
    writeBytes_ += p.size();
  }
  return r;
}

std::string GdbServer::applyWrite(DebugCpu &cpu, std::string_view p) {
  switch (p[0]) {
  case 'G':
    return writeRegisters(cpu, p.substr(1));
  case 'P': {
    const size_t eq = p.find('=');
    const auto n = ParseHexNumber(p.substr(1, eq == std::string_view::npos ? 0 : eq - 1));
    if (!n || *n >= static_cast<uint64_t>(CpuReg::Count)) {
      return "E00";
    }
    const auto r = static_cast<CpuReg>(*n);
    const auto v = ParseHexBytes(p.substr(eq + 1));
    return v && v->size() == CpuRegSize(r) && cpu.writeReg(r, v->data()) ? "OK" : "E01";
  }
  case 'M':
    return writeMemory(cpu, p.substr(1), false);
  default:
    return writeMemory(cpu, p.substr(1), true);
  }
}

} // namespace vp::gdb
