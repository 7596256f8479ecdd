#include "gdb/GdbServer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "common/Errors.h"
#include "gdb/TargetDescription.h"
#include "trace/TraceRecord.h"

namespace vp::gdb {

namespace {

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

bool IsBusEvent(const TraceRecord &r) {
  return r.kind == EventKind::Io || r.kind == EventKind::Mem || r.kind == EventKind::PlatformReset;
}

GdbServer::Stop WatchStop(const WatchHit &w) {
  return GdbServer::Stop{GdbServer::Signal::Trap,
                         std::string(w.keyword) + ":" + Hex32(w.addr) + ";", ""};
}

// Keeps the bytes of a memory-mapped access as the bus carried them (within kMaxBusView bytes).
void Remember(GdbServer::Lane &lane, const TraceRecord &r) {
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

} // namespace

// A run of the scenario again from its start, with no trace, in one of three modes: Scan runs up
// to `limit` and notes the last point before it where a breakpoint, a watchpoint or a bus stop
// hits; Seek runs to `target` and serves the debugger there, stopped for `targetStop`; it then
// goes on as Travel, which stops as the run would, up to `present`, the run's position, where
// it ends with the stop that the run is to serve there, if any (`verdict`).
class GdbServer::Replay : public DebugHook, public TraceSink {
public:
  enum class Mode { Scan, Seek, Travel };
  Replay(GdbServer &server, Mode mode) : server_(server), mode(mode) {}

  void beforeInstruction(DebugCpu &cpu, uint32_t eip) override {
    server_.replayStep(*this, cpu, eip);
  }
  void afterReturn(DebugCpu &cpu, uint32_t eip) override { server_.replayStep(*this, cpu, eip); }
  void onMemoryAccess(DebugCpu &, bool write, uint32_t addr, uint32_t size) override {
    server_.replayAccess(*this, write, addr, size);
  }
  void onEvent(const TraceRecord &r) override {
    if (IsBusEvent(r)) {
      server_.replayBus(*this, r);
    }
  }

  GdbServer &server_;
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

GdbServer::GdbServer(uint16_t port) : socket_(port) {}
GdbServer::~GdbServer() = default;

void GdbServer::beforeInstruction(DebugCpu &cpu, uint32_t eip) {
  ++live_.pos.step;
  live_.pos.access = 0;
  live_.cpu = &cpu;
  if (!started_) {
    started_ = true;
    socket_.accept();
    attached_ = true;
    serveLive(cpu, Stop{});
    return;
  }
  if (!attached_) {
    return;
  }
  if (auto stop = forwardStop(live_, eip, true)) {
    serveLive(cpu, *stop);
  }
}

void GdbServer::afterReturn(DebugCpu &cpu, uint32_t eip) {
  ++live_.pos.step;
  live_.pos.access = 0;
  live_.cpu = &cpu;
  if (!attached_) {
    return;
  }
  if (auto stop = forwardStop(live_, eip, false)) {
    serveLive(cpu, *stop);
  }
}

void GdbServer::onMemoryAccess(DebugCpu &, bool write, uint32_t addr, uint32_t size) {
  if (attached_ && !live_.pendingWatch && stops_.hasWatchpoints()) {
    live_.pendingWatch = stops_.watchHit(write, addr, size);
  }
}

void GdbServer::onEvent(const TraceRecord &r) {
  if (!IsBusEvent(r)) {
    return;
  }
  ++live_.pos.access;
  Remember(live_, r);
  if (!attached_ || live_.cpu == nullptr) {
    return;
  }
  if (r.kind == EventKind::Mem && !live_.pendingWatch && stops_.hasWatchpoints()) {
    live_.pendingWatch = stops_.watchHit(r.write, r.addr, r.width / 8u);
  }
  if (auto hit = stops_.busHit(r)) {
    serveLive(*live_.cpu, Stop{Signal::Trap, "", "cpboot-vp: " + *hit});
  }
}

std::optional<GdbServer::Stop> GdbServer::forwardStop(Lane &lane, uint32_t eip, bool poll) {
  if (lane.pendingWatch) { // the instruction before this one made the access
    const WatchHit w = *lane.pendingWatch;
    lane.pendingWatch.reset();
    return WatchStop(w);
  }
  if (stepping_) {
    return Stop{};
  }
  if (stops_.breakpointAt(eip)) {
    return Stop{Signal::Trap, "swbreak:;", ""};
  }
  if (poll && (++polls_ & kPollMask) == 0 && interruptRequested()) {
    return Stop{Signal::Interrupt, "", ""};
  }
  return std::nullopt;
}

void GdbServer::serveLive(DebugCpu &cpu, Stop stop) {
  for (;;) {
    serve(cpu, stop);
    if (reverse_ == Reverse::None) {
      return;
    }
    const std::optional<Stop> next = travel();
    if (!next) {
      return;
    }
    stop = *next;
  }
}

std::optional<GdbServer::Stop> GdbServer::travel() {
  Position from = live_.pos;
  for (;;) {
    const Reverse kind = reverse_;
    reverse_ = Reverse::None;
    Position target{1, 0};
    Stop stop;
    bool found = false;
    if (kind == Reverse::Step) {
      found = from.access > 0 || from.step > 1;
      if (found) {
        target = from.access > 0 ? Position{from.step, 0} : Position{from.step - 1, 0};
      }
    } else {
      Replay scan(*this, Replay::Mode::Scan);
      scan.limit = from;
      if (runReplay(scan) != ReplayEnd::Reached) {
        return Stop{Signal::Trap, "", "cpboot-vp: the replay did not come back to this point"};
      }
      if (scan.lastHit) {
        found = true;
        target = scan.lastHit->first;
        stop = scan.lastHit->second;
      }
    }
    if (!found) {
      stop = Stop{Signal::Trap, "replaylog:begin;", ""};
      if (kind == Reverse::Step) {
        target = from;
      }
    }
    if (target == live_.pos) {
      return stop;
    }
    Replay seek(*this, Replay::Mode::Seek);
    seek.target = target;
    seek.targetStop = stop;
    seek.present = live_.pos;
    switch (runReplay(seek)) {
    case ReplayEnd::Reverse:
      from = seek.lane.pos;
      continue;
    case ReplayEnd::Handback:
      return seek.verdict;
    case ReplayEnd::Gone:
      return std::nullopt;
    case ReplayEnd::Reached:
      break;
    }
    return Stop{Signal::Trap, "", "cpboot-vp: the replay did not come to the point asked for"};
  }
}

GdbServer::ReplayEnd GdbServer::runReplay(Replay &replay) {
  try {
    replay_(replay, replay);
  } catch (const ReplayOver &over) {
    return over.end;
  } catch (const std::exception &) {
    if (killed_) {
      throw; // the debugger ended the run while in the past
    }
  }
  return ReplayEnd::Reached; // ran to its end: it never got where it was to go
}

void GdbServer::replayWrites(Replay &r, DebugCpu &cpu) {
  while (r.nextWrite < writes_.size() && !(r.lane.pos < writes_[r.nextWrite].first)) {
    applyWrite(cpu, writes_[r.nextWrite].second);
    ++r.nextWrite;
  }
}

void GdbServer::replayStep(Replay &r, DebugCpu &cpu, uint32_t eip) {
  ++r.lane.pos.step;
  r.lane.pos.access = 0;
  r.lane.cpu = &cpu;
  replayWrites(r, cpu);
  switch (r.mode) {
  case Replay::Mode::Scan:
    if (r.lane.pos == r.limit) {
      throw ReplayOver{ReplayEnd::Reached};
    }
    if (stops_.breakpointAt(eip)) {
      r.lastHit = {r.lane.pos, Stop{Signal::Trap, "swbreak:;", ""}};
    }
    return;
  case Replay::Mode::Seek:
    r.lane.pendingWatch.reset();
    if (r.lane.pos == r.target) {
      r.mode = Replay::Mode::Travel;
      servePast(r, cpu, r.targetStop);
    }
    return;
  case Replay::Mode::Travel:
    if (r.lane.pos == r.present) {
      r.verdict = forwardStop(r.lane, eip, false);
      throw ReplayOver{ReplayEnd::Handback};
    }
    if (auto stop = forwardStop(r.lane, eip, true)) {
      servePast(r, cpu, *stop);
    }
    return;
  }
}

void GdbServer::replayAccess(Replay &r, bool write, uint32_t addr, uint32_t size) {
  if (r.mode == Replay::Mode::Seek || !stops_.hasWatchpoints()) {
    return;
  }
  const std::optional<WatchHit> hit = stops_.watchHit(write, addr, size);
  if (!hit) {
    return;
  }
  if (r.mode == Replay::Mode::Scan) { // going back, it stops before the accessing instruction
    r.lastHit = {Position{r.lane.pos.step, 0}, WatchStop(*hit)};
  } else if (!r.lane.pendingWatch) {
    r.lane.pendingWatch = hit;
  }
}

void GdbServer::replayBus(Replay &r, const TraceRecord &rec) {
  ++r.lane.pos.access;
  Remember(r.lane, rec);
  if (r.lane.cpu == nullptr) {
    return;
  }
  replayWrites(r, *r.lane.cpu);
  if (r.mode == Replay::Mode::Scan && r.lane.pos == r.limit) {
    throw ReplayOver{ReplayEnd::Reached};
  }
  if (r.mode == Replay::Mode::Travel && r.lane.pos == r.present) {
    if (auto hit = stops_.busHit(rec)) {
      r.verdict = Stop{Signal::Trap, "", "cpboot-vp: " + *hit};
    }
    throw ReplayOver{ReplayEnd::Handback};
  }
  if (r.mode == Replay::Mode::Seek) {
    if (r.lane.pos == r.target) {
      r.mode = Replay::Mode::Travel;
      servePast(r, *r.lane.cpu, r.targetStop);
    }
    return;
  }
  if (rec.kind == EventKind::Mem) {
    replayAccess(r, rec.write, rec.addr, rec.width / 8u);
  }
  if (auto hit = stops_.busHit(rec)) {
    Stop stop{Signal::Trap, "", "cpboot-vp: " + *hit};
    if (r.mode == Replay::Mode::Scan) {
      r.lastHit = {r.lane.pos, stop};
    } else {
      servePast(r, *r.lane.cpu, stop);
    }
  }
}

void GdbServer::servePast(Replay &r, DebugCpu &cpu, const Stop &stop) {
  past_ = &r;
  serve(cpu, stop);
  past_ = nullptr;
  if (!attached_) {
    throw ReplayOver{ReplayEnd::Gone};
  }
  if (reverse_ != Reverse::None) {
    throw ReplayOver{ReplayEnd::Reverse};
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

void GdbServer::serve(DebugCpu &cpu, const Stop &stop) {
  lastStop_ = stop;
  if (owesStop_) {
    owesStop_ = false;
    if (!stop.message.empty()) {
      console(stop.message + "\n");
    }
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
  if (lastStop_.signal == Signal::Interrupt) {
    return "T02thread:1;";
  }
  return "T05thread:1;" + lastStop_.fields;
}

void GdbServer::console(std::string_view text) {
  constexpr size_t kChunk = (kMaxPacket - 1) / 2;
  for (size_t at = 0; at < text.size(); at += kChunk) {
    const std::string_view part = text.substr(at, kChunk);
    socket_.send(
        Frame("O" + HexBytes(reinterpret_cast<const uint8_t *>(part.data()), part.size())));
  }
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
  case 'P':
  case 'M':
  case 'X':
    reply(write(cpu, p));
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
  case 'm':
    reply(readMemory(cpu, p.substr(1)));
    return true;
  case 'Z':
  case 'z':
    reply(stops_.insertOrRemove(p));
    return true;
  case 'b':
    if ((p == "bs" || p == "bc") && replay_) {
      reverse_ = p == "bs" ? Reverse::Step : Reverse::Continue;
      stepping_ = false;
      owesStop_ = true;
      return false;
    }
    reply(replay_ ? "E00" : "");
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
    stops_.clear();
    return false;
  case 'k':
    killed_ = true;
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
      killed_ = true;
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

std::string GdbServer::query(DebugCpu &cpu, std::string_view p) {
  if (StartsWith(p, "qSupported")) {
    return "PacketSize=" + Hex32(kMaxPacket) + ";qXfer:features:read+;swbreak+" +
           (replay_ ? ";ReverseStep+;ReverseContinue+" : "");
  }
  if (StartsWith(p, "qRcmd,")) { // monitor COMMAND, the command in hex
    const auto command = ParseHexBytes(p.substr(6));
    if (!command) {
      return "E00";
    }
    std::string out;
    const bool ok = stops_.monitor(
        std::string_view(reinterpret_cast<const char *>(command->data()), command->size()), out);
    console(out);
    return ok ? "OK" : "E01";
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
