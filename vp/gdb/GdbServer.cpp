#include "gdb/GdbServer.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/Errors.h"
#include "gdb/TargetDescription.h"

namespace vp::gdb {

namespace {

static_assert(static_cast<int>(CpuReg::Count) == 32, "the target description lists 32 registers");

constexpr size_t kMaxBreakpoints = 4096;
// Between two looks for an interrupt from the debugger, in instructions.
constexpr uint32_t kPollMask = 0x3FF;
// How long the debugger has, in all, to take the exit and close the connection, in milliseconds:
// a peer that keeps sending after the exit does not keep the run alive past it.
constexpr int kGoodbyeMs = 2000;
// The guest's address space: 32 bits.
constexpr uint64_t kAddressSpace = 0x100000000ull;

std::string Hex32(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "A,B" as two hex numbers.
bool ParsePair(std::string_view s, uint64_t &a, uint64_t &b) {
  const size_t comma = s.find(',');
  if (comma == std::string_view::npos) {
    return false;
  }
  const auto x = ParseHexNumber(s.substr(0, comma));
  const auto y = ParseHexNumber(s.substr(comma + 1));
  if (!x || !y) {
    return false;
  }
  a = *x;
  b = *y;
  return true;
}

// [addr, addr + len) lies within the guest's 32-bit address space. Compares without forming
// addr + len, which can wrap past 2^64 for a hostile packet.
bool InAddressSpace(uint64_t addr, uint64_t len) {
  return addr < kAddressSpace && len <= kAddressSpace - addr;
}

// The bytes of X's binary data: `}` and the byte XOR 0x20 for an escaped byte. Nullopt for a
// `}` at the end.
std::optional<std::vector<uint8_t>> Unescape(std::string_view data) {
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

} // namespace

GdbServer::GdbServer(uint16_t port) : socket_(port) {}

void GdbServer::beforeInstruction(DebugCpu &cpu, uint32_t eip) {
  if (!started_) {
    started_ = true;
    socket_.accept();
    attached_ = true;
    lastAtBreakpoint_ = false;
    serve(cpu, Signal::Trap);
    return;
  }
  if (!attached_) {
    return;
  }
  const bool atBreakpoint = breakpoints_.count(eip) != 0;
  if (stepping_ || atBreakpoint) {
    lastAtBreakpoint_ = atBreakpoint && !stepping_;
    serve(cpu, Signal::Trap);
  } else if ((++polls_ & kPollMask) == 0 && interruptRequested()) {
    lastAtBreakpoint_ = false;
    serve(cpu, Signal::Interrupt);
  }
}

void GdbServer::afterReturn(DebugCpu &cpu, uint32_t eip) {
  if (attached_ && (stepping_ || breakpoints_.count(eip) != 0)) {
    lastAtBreakpoint_ = !stepping_;
    serve(cpu, Signal::Trap);
  }
}

void GdbServer::runEnded(int status, const std::string &message) {
  if (attached_ && owesStop_) {
    const std::string text = message + "\n";
    const uint8_t code = static_cast<uint8_t>(status);
    // The debugger acknowledges the exit, then closes the connection itself; the sending and
    // the wait for that end within kGoodbyeMs together.
    socket_.sendAndDrain(
        Frame("O" + HexBytes(reinterpret_cast<const uint8_t *>(text.data()), text.size())) +
            Frame("W" + HexBytes(&code, 1)),
        kGoodbyeMs);
  }
  attached_ = false;
  socket_.disconnect();
}

void GdbServer::serve(DebugCpu &cpu, Signal signal) {
  lastSignal_ = signal;
  if (owesStop_) {
    owesStop_ = false;
    reply(stopReply());
  }
  for (;;) {
    while (!inbox_.empty()) {
      const char c = inbox_.front();
      inbox_.erase(0, 1);
      switch (reader_.feed(c)) {
      case PacketReader::Got::Packet:
        socket_.send("+");
        if (!handle(cpu, reader_.payload())) {
          return;
        }
        break;
      case PacketReader::Got::BadPacket:
        socket_.send("-");
        break;
      case PacketReader::Got::Nack:
        socket_.send(lastSent_);
        break;
      case PacketReader::Got::Interrupt: // already stopped
      case PacketReader::Got::Nothing:
        break;
      }
    }
    char buf[1024];
    const long n = socket_.receive(buf, sizeof buf, true);
    if (n < 0) { // the debugger has gone: the run goes on without it
      attached_ = false;
      stepping_ = false;
      return;
    }
    inbox_.append(buf, static_cast<size_t>(n));
  }
}

bool GdbServer::interruptRequested() {
  char buf[256];
  const long n = socket_.receive(buf, sizeof buf, false);
  if (n < 0) {
    attached_ = false;
    return false;
  }
  bool interrupt = false;
  for (long i = 0; i < n; ++i) {
    if (!interrupt && reader_.feed(buf[i]) == PacketReader::Got::Interrupt) {
      interrupt = true;
    } else if (interrupt) {
      inbox_.push_back(buf[i]);
    }
  }
  return interrupt;
}

void GdbServer::reply(std::string_view payload) {
  lastSent_ = Frame(payload);
  socket_.send(lastSent_);
}

std::string GdbServer::stopReply() const {
  if (lastSignal_ == Signal::Interrupt) {
    return "T02thread:1;";
  }
  return lastAtBreakpoint_ ? "T05thread:1;swbreak:;" : "T05thread:1;";
}

bool GdbServer::handle(DebugCpu &cpu, std::string_view p) {
  if (p.empty()) {
    reply("");
    return true;
  }
  switch (p[0]) {
  case '?':
    reply(stopReply());
    return true;
  case 'g':
    reply(readRegisters(cpu));
    return true;
  case 'G':
    reply(writeRegisters(cpu, p.substr(1)));
    return true;
  case 'p': {
    const auto n = ParseHexNumber(p.substr(1));
    if (!n || *n >= static_cast<uint64_t>(CpuReg::Count)) {
      reply("E00");
      return true;
    }
    const auto r = static_cast<CpuReg>(*n);
    uint8_t v[10];
    cpu.readReg(r, v);
    reply(HexBytes(v, CpuRegSize(r)));
    return true;
  }
  case 'P': {
    const size_t eq = p.find('=');
    const auto n = ParseHexNumber(p.substr(1, eq == std::string_view::npos ? 0 : eq - 1));
    if (!n || *n >= static_cast<uint64_t>(CpuReg::Count)) {
      reply("E00");
      return true;
    }
    const auto r = static_cast<CpuReg>(*n);
    const auto v = ParseHexBytes(p.substr(eq + 1));
    reply(v && v->size() == CpuRegSize(r) && cpu.writeReg(r, v->data()) ? "OK" : "E01");
    return true;
  }
  case 'm':
    reply(readMemory(cpu, p.substr(1)));
    return true;
  case 'M':
    reply(writeMemory(cpu, p.substr(1), false));
    return true;
  case 'X':
    reply(writeMemory(cpu, p.substr(1), true));
    return true;
  case 'Z':
  case 'z':
    reply(breakpoint(p));
    return true;
  case 'c':
  case 'C':
    stepping_ = false;
    owesStop_ = true;
    return false;
  case 's':
  case 'S':
    stepping_ = true;
    owesStop_ = true;
    return false;
  case 'D':
    reply("OK");
    socket_.disconnect();
    attached_ = false;
    stepping_ = false;
    breakpoints_.clear();
    return false;
  case 'k':
    socket_.disconnect();
    attached_ = false;
    throw RunError("the debugger ended the run");
  case 'H':
  case 'T':
    reply("OK");
    return true;
  case 'q':
  case 'Q':
    reply(query(cpu, p));
    return true;
  case 'v':
    if (StartsWith(p, "vKill")) {
      reply("OK");
      socket_.disconnect();
      attached_ = false;
      throw RunError("the debugger ended the run");
    }
    reply(""); // vCont and the rest: the plain packets do
    return true;
  default:
    reply("");
    return true;
  }
}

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
  // As much as can be read from the start (a read across the end of RAM or of the image).
  size_t n = 0;
  while (n < len && cpu.readMemory(addr + n, buf.data() + n, 1)) {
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

// Z0,ADDR,KIND and z0,ADDR,KIND: software breakpoints, kept here rather than written into the
// image (which executes from flash). Other kinds are not offered.
std::string GdbServer::breakpoint(std::string_view p) {
  if (p.size() < 3 || p[1] != '0' || p[2] != ',') {
    return "";
  }
  uint64_t addr = 0;
  uint64_t kind = 0;
  if (!ParsePair(p.substr(3), addr, kind)) {
    return "E00";
  }
  if (!InAddressSpace(addr, kind)) { // an instruction of `kind` bytes at `addr`
    return "E01";
  }
  if (p[0] == 'z') {
    breakpoints_.erase(static_cast<uint32_t>(addr));
    return "OK";
  }
  if (breakpoints_.size() >= kMaxBreakpoints) {
    return "E01";
  }
  breakpoints_.insert(static_cast<uint32_t>(addr));
  return "OK";
}

std::string GdbServer::query(DebugCpu &cpu, std::string_view p) {
  if (StartsWith(p, "qSupported")) {
    return "PacketSize=" + Hex32(kMaxPacket) + ";qXfer:features:read+;swbreak+";
  }
  if (StartsWith(p, "qXfer:features:read:")) {
    std::string_view rest = p.substr(std::string_view("qXfer:features:read:").size());
    const size_t colon = rest.find(':');
    uint64_t offset = 0;
    uint64_t len = 0;
    if (colon == std::string_view::npos || rest.substr(0, colon) != "target.xml" ||
        !ParsePair(rest.substr(colon + 1), offset, len)) {
      return "E00";
    }
    const std::string &xml = TargetDescriptionXml();
    if (offset >= xml.size()) {
      return "l";
    }
    len = std::min<uint64_t>(len, kMaxPacket / 2);
    const std::string part = xml.substr(offset, len);
    return (offset + part.size() < xml.size() ? "m" : "l") + part;
  }
  if (StartsWith(p, "qOffsets")) {
    // Symbols of an image linked for another base move by as much as the image was moved.
    const std::string bias = Hex32(cpu.imageBias());
    return "Text=" + bias + ";Data=" + bias + ";Bss=" + bias;
  }
  if (StartsWith(p, "qAttached")) {
    return "1"; // quitting the debugger detaches, and the run goes on to its end
  }
  if (p == "qC") {
    return "QC1";
  }
  if (StartsWith(p, "qfThreadInfo")) {
    return "m1";
  }
  if (StartsWith(p, "qsThreadInfo")) {
    return "l";
  }
  if (StartsWith(p, "qSymbol")) {
    return "OK";
  }
  return "";
}

} // namespace vp::gdb
