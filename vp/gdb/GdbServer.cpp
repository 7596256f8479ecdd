/*
 * Runs a debugging session from inside the CPU's own hooks, so the CPU stands still for as long as
 * a hook does not return. The step hooks and the trace events advance live_.pos and look for a
 * reason to stop. A stop goes through serveLive to serve, which feeds received bytes to the packet
 * reader and gives good packets to handle until one resumes the run or the peer is gone. A
 * resuming packet gets no answer at once: it sets owesStop_, which the next serve or runEnded
 * settles. Going backwards leaves serve by way of reverse_, and serveLive then calls travel.
 */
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

GdbServer::GdbServer(uint16_t port) : socket_(port) {}
GdbServer::~GdbServer() = default;

// Counts the step whether or not a debugger is attached, because positions are how replays find
// the same point again. The first call blocks in accept, then serves a plain trap without asking
// forwardStop.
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

// A return to the harness is a step event of its own. It does not poll the socket, so an interrupt
// waits for a later instruction.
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

// The access comes in the middle of an instruction, so the hit is only noted here and forwardStop
// reports it at the next step event. The first hit is kept; later ones before that event do not
// replace it.
void GdbServer::onMemoryAccess(DebugCpu &, bool write, uint32_t addr, uint32_t size) {
  if (attached_ && !live_.pendingWatch && stops_.hasWatchpoints()) {
    live_.pendingWatch = stops_.watchHit(write, addr, size);
  }
}

void GdbServer::onEvent(const TraceRecord &r) {
  if (!IsBusEvent(r)) {
    return;
  }
  // The step hooks set this back to 0, so the third bus event after step 7 stands at step 7,
  // access 3.
  ++live_.pos.access;
  Remember(live_, r);
  if (!attached_ || live_.cpu == nullptr) {
    return;
  }
  // The record's width is in bits: a width of 32 is checked as 4 bytes.
  if (r.kind == EventKind::Mem && !live_.pendingWatch && stops_.hasWatchpoints()) {
    live_.pendingWatch = stops_.watchHit(r.write, r.addr, r.width / 8u);
  }
  // Unlike a watchpoint, a bus stop is served at once, inside the instruction, so one instruction
  // can stop more than once.
  if (auto hit = stops_.busHit(r)) {
    serveLive(*live_.cpu, Stop{Signal::Trap, "", "cpboot-vp: " + *hit});
  }
}

std::optional<GdbServer::Stop> GdbServer::forwardStop(Lane &lane, uint32_t eip, bool poll) {
  // The order of these checks decides what is reported. A watch hit comes before a finished single
  // step, and a step that lands on a breakpoint is reported as a plain trap, without the swbreak
  // field.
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
  // Reading the socket is a system call, so it is done only when the masked bits of the counter
  // are all zero. The counter may wrap without harm.
  if (poll && (++polls_ & kPollMask) == 0 && interruptRequested()) {
    return Stop{Signal::Interrupt, "", ""};
  }
  return std::nullopt;
}

// Each turn serves one stop. When serve returns with reverse_ unset, the CPU goes on; otherwise
// travel goes back, and a stop that it returns is served here in turn.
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

void GdbServer::runEnded(int status, const std::string &message) {
  // An exit may be sent only as the answer to a resume, hence owesStop_. The status is cut to one
  // byte: 1 gives "W01", 256 gives "W00".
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
  // Nothing is owed at the first stop: the debugger has just connected and asks with `?`, which
  // lastStop_ answers. Later, the console line must precede the stop reply, since the debugger
  // takes output only while it waits for the stop.
  if (owesStop_) {
    owesStop_ = false;
    if (!stop.message.empty()) {
      console(stop.message + "\n");
    }
    reply(stopReply());
  }
  for (;;) {
    // Bytes left by interruptRequested or by an earlier serve are read before the socket. Each is
    // removed before it is handled, so what follows a resuming packet stays queued for the next
    // stop.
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

// Reads without waiting and feeds the reader until it reports an interrupt; the bytes after that
// go to inbox_ for serve. With 0x03 followed by "$g#67", the five characters are queued and
// answered once the CPU has stopped.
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

// Keeps the framed packet, so that a `-` from the peer can be met by sending the same bytes again.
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
  // Each byte becomes two digits after the "O": (4096 - 1) / 2 = 2047 bytes make a payload of
  // 4095. A text of 5000 bytes goes out as 2047, 2047 and 906.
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
    // Compared as a 64-bit number before the cast, so a huge register number cannot wrap into a
    // valid one.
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
    // Returning false only leaves serve; it is reverse_ that makes serveLive travel instead of
    // letting the CPU go on.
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
    // The answer must go out before the connection closes. Clearing the stop points and stepping_
    // leaves nothing behind to stop the run.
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
    // Unwinds out of the CPU hook, since returning false would let the run continue.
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
    // An empty reply is the protocol's way to say that a packet is not supported.
    reply("");
    return true;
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
    // Half a packet leaves room for bytes that Frame doubles by escaping. A 5000-byte document
    // asked for from offset 0 comes as 2048, 2048 and 904 bytes, the first two marked "m" for more
    // and the last "l".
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
  // Compared whole, because other queries, such as qCRC, begin with the same letters.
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
