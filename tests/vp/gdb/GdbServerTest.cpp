// The gdb server against a hostile debugger, on the emulated image stopped before its first
// instruction: memory and breakpoint packets whose range runs past the top of the 32-bit address
// space, or whose address plus length wraps past 2^64, are answered E01 and touch nothing; and
// after the exit, a peer that keeps trickling bytes does not hold the run. Watchpoint, monitor and
// reverse packets are checked as well, junk after any packet's letter gets an answer, and going
// back and forth replays the run faithfully. And the emulated CPU's own debugger access refuses
// such ranges, whoever asks.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gdb/GdbServer.h"
#include "gdb/RemotePackets.h"
#include "harness/ScenarioHarness.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"

namespace cpboot_test {
namespace {

using vp::gdb::PacketReader;

// `$payload#xx` as a debugger sends it: the payload as it is (X escapes its own data).
std::string Frame(const std::string &payload) {
  uint8_t sum = 0;
  for (char c : payload) {
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  }
  return "$" + payload + "#" + vp::gdb::HexBytes(&sum, 1);
}

// The empty scenario on the emulated target, served by a gdb server, on a thread of its own.
// The run ends as cpboot-vp ends it: the server is told, with the run's status.
class ServedRun {
public:
  // With `reverse`, the server replays the run for reverse execution.
  explicit ServedRun(bool reverse = false) : scenario_(vp::ParseScenarioText("", "test.toml")) {
    if (reverse) {
      server_.setReplayer([this](vp::DebugHook &hook, vp::TraceSink &sink) {
        vp::RunOptions options;
        options.target = vp::TargetKind::Emulated;
        options.imagePath = ImagePath();
        options.debug = &hook;
        vp::ScenarioRun replay(scenario_, options, &sink);
        replay.run();
      });
    }
    thread_ = std::thread([this] {
      try {
        vp::RunOptions options;
        options.target = vp::TargetKind::Emulated;
        options.imagePath = ImagePath();
        options.debug = &server_;
        vp::ScenarioRun run(scenario_, options, &server_);
        run.run();
        server_.runEnded(0, "end of the run");
      } catch (const std::exception &e) {
        error_ = e.what();
        server_.runEnded(1, error_);
      }
    });
  }
  ~ServedRun() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  ServedRun(const ServedRun &) = delete;
  ServedRun &operator=(const ServedRun &) = delete;

  uint16_t port() const { return server_.port(); }
  // Waits for the end of the run; what it failed with, or "".
  std::string join() {
    thread_.join();
    return error_;
  }

private:
  vp::gdb::GdbServer server_{0};
  vp::Scenario scenario_;
  std::thread thread_;
  std::string error_;
};

// A debugger's end of the connection. Every wait is capped, so that a server that never answers
// fails the test rather than hanging it.
class Peer {
public:
  explicit Peer(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    const int on = 1; // an acknowledgement and the next packet go at once, as GDB sends them
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Peer() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  bool connected() const { return connected_; }
  // Closes the connection, as a debugger does after the exit.
  void close() {
    ::close(fd_);
    fd_ = -1;
  }
  bool sendBytes(const std::string &bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // The next packet from the server, acknowledged; "(none)" when none comes within 30 s.
  std::string nextPacket() {
    for (;;) {
      char c;
      if (!waitReadable(30000) || ::recv(fd_, &c, 1, 0) != 1) {
        return "(none)";
      }
      if (reader_.feed(c) == PacketReader::Got::Packet) {
        sendBytes("+");
        return reader_.payload();
      }
    }
  }
  // Sends `payload` as a packet and returns the server's answer.
  std::string ask(const std::string &payload) {
    return sendBytes(Frame(payload)) ? nextPacket() : "(not sent)";
  }
  // The same, past the console output (O packets) that comes before the answer.
  std::string askPastOutput(const std::string &payload) {
    std::string packet = ask(payload);
    while (packet.size() > 1 && packet[0] == 'O' && packet != "OK") {
      packet = nextPacket();
    }
    return packet;
  }
  // Waits up to `ms` for a byte, or the end of the connection, to read.
  bool waitReadable(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  // Reads what has arrived; false once the server has closed the connection.
  bool drain() {
    char buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

private:
  int fd_ = -1;
  bool connected_ = false;
  PacketReader reader_;
};

struct Case {
  const char *what;
  std::string packet;
  std::string reply;
};

std::string Repeat(const std::string &s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

// RAM that the empty scenario's run does not use before its first instruction; restored after.
constexpr const char *kScratch = "800000";

// Continues the run and reads what the server sends (its output packets) up to the run's exit:
// returns the exit packet.
std::string ContinueToExit(Peer &gdb) {
  EXPECT_TRUE(gdb.sendBytes(Frame("c")));
  std::string packet;
  do {
    packet = gdb.nextPacket();
  } while (!packet.empty() && packet[0] == 'O');
  return packet;
}

TEST(GdbServer, HostileMemoryAndBreakpointPacketsAreRefused) {
  ServedRun run;
  Peer gdb(run.port());
  ASSERT_TRUE(gdb.connected());
  const std::string scratch = std::string(kScratch);
  const std::string original = gdb.ask("m" + scratch + ",4");
  ASSERT_EQ(original.size(), 8u) << original;
  const std::string ramEnd = gdb.ask("m10ffffe,2"); // the last two bytes of RAM
  ASSERT_EQ(ramEnd.size(), 4u) << ramEnd;

  const std::vector<Case> cases = {
      // writes (hex data)
      {"M at the last address of 2^64", "Mffffffffffffffff,1:41", "E01"},
      {"M whose end wraps past 2^64", "Mfffffffffffffff0,20:" + Repeat("41", 32), "E01"},
      {"M past the top of 32 bits", "Mffffffff,2:4142", "E01"},
      {"M above 32 bits", "M100000000,1:41", "E01"},
      {"M across the end of RAM", "M10fffff,2:4142", "E01"},
      {"M into the image", "Mfff00000,1:41", "E01"},
      {"M with fewer bytes than its length", "M" + scratch + ",ffffffffffffffff:41", "E00"},
      {"M with an odd digit", "M" + scratch + ",1:4", "E00"},
      // writes (binary data)
      {"X at the last address of 2^64", "Xffffffffffffffff,1:A", "E01"},
      {"X whose end wraps past 2^64", "Xfffffffffffffff0,20:" + std::string(32, 'A'), "E01"},
      {"X past the top of 32 bits", "Xffffffff,2:AB", "E01"},
      {"X with an escape at its end", "X" + scratch + ",1:}", "E00"},
      {"X of nothing (the debugger's probe)", "X" + scratch + ",0:", "OK"},
      // reads
      {"m at the last address of 2^64", "mffffffffffffffff,1", "E01"},
      {"m whose end wraps past 2^64", "mfffffffffffffff0,20", "E01"},
      {"m of the largest length at the largest address", "mffffffffffffffff,ffffffffffffffff",
       "E01"},
      {"m above 32 bits", "m100000000,1", "E01"},
      {"m of the largest length at the top of 32 bits", "mffffffff,ffffffffffffffff", "E01"},
      {"m of the largest length: cut at the end of RAM", "m10ffffe,ffffffffffffffff", ramEnd},
      {"m of a device", "me0000000,4", "E01"},
      // breakpoints
      {"Z0 at the last address of 2^64", "Z0,ffffffffffffffff,1", "E01"},
      {"z0 at the last address of 2^64", "z0,ffffffffffffffff,1", "E01"},
      {"Z0 whose end wraps past 2^64", "Z0,fffffffffffffff0,20", "E01"},
      {"Z0 whose kind wraps past 2^64", "Z0,ffffffff,ffffffffffffffff", "E01"},
      {"Z0 past the top of 32 bits", "Z0,ffffffff,2", "E01"},
      {"Z0 above 32 bits", "Z0,100000000,1", "E01"},
      {"Z0 with 17 digits", "Z0,10000000000000000,1", "E00"},
      {"Z0 at the last byte", "Z0,ffffffff,1", "OK"},
      {"z0 at the last byte", "z0,ffffffff,1", "OK"},
      // what is allowed still is
      {"M within RAM", "M" + scratch + ",2:4142", "OK"},
      {"m of what M wrote", "m" + scratch + ",2", "4142"},
      {"X within RAM, with an escaped byte", "X" + scratch + ",2:}]C", "OK"},
      {"m of what X wrote", "m" + scratch + ",2", "7d43"},
      {"M putting the bytes back", "M" + scratch + ",4:" + original, "OK"},
      {"m of the bytes put back", "m" + scratch + ",4", original},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(gdb.ask(c.packet), c.reply) << c.what << ": " << c.packet.substr(0, 60);
  }

  // The run goes on to its end, as if nothing had been asked.
  EXPECT_EQ(ContinueToExit(gdb), "W00");
  gdb.close();
  EXPECT_EQ(run.join(), "");
}

std::string HexText(const std::string &text) {
  return vp::gdb::HexBytes(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// Watchpoint, monitor and reverse packets, good and hostile, at the first instruction.
TEST(GdbServer, StopAndReversePacketsAreChecked) {
  ServedRun run(true);
  Peer gdb(run.port());
  ASSERT_TRUE(gdb.connected());
  EXPECT_NE(gdb.ask("qSupported:swbreak+").find(";ReverseStep+;ReverseContinue+"),
            std::string::npos);
  const std::vector<Case> cases = {
      {"Z2 on RAM", "Z2,800000,4", "OK"},
      {"z2 on RAM", "z2,800000,4", "OK"},
      {"Z3 past the top of 32 bits", "Z3,ffffffff,2", "E01"},
      {"Z4 of no bytes", "Z4,800000,0", "E01"},
      {"Z4 whose end wraps past 2^64", "Z4,fffffffffffffff0,20", "E01"},
      {"Z2 without a length", "Z2,800000", "E00"},
      {"Z1 (not offered)", "Z1,800000,1", ""},
      {"qRcmd with no hex", "qRcmd,zz", "E00"},
      {"qRcmd with an odd digit", "qRcmd,abc", "E00"},
      {"monitor break io", "qRcmd," + HexText("break io 0xCF9 w"), "OK"},
      {"monitor break io too large", "qRcmd," + HexText("break io 0x10000"), "E01"},
      {"monitor nonsense", "qRcmd," + HexText("nonsense"), "E01"},
      {"monitor delete", "qRcmd," + HexText("delete"), "OK"},
      {"b of another kind", "bx", "E00"},
      {"bs with more", "bs1", "E00"},
      {"bs at the first instruction", "bs", "T05thread:1;replaylog:begin;"},
      {"bc at the first instruction", "bc", "T05thread:1;replaylog:begin;"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(gdb.askPastOutput(c.packet), c.reply) << c.what << ": " << c.packet.substr(0, 60);
  }
  EXPECT_EQ(ContinueToExit(gdb), "W00");
  gdb.close();
  EXPECT_EQ(run.join(), "");
}

// Packets of every kind with junk after their letter, at the first instruction: each gets an
// answer and the run still goes to its end. (The letters that resume or end the run, and the
// reverse packets themselves, are left out: any junk after them would be one of those.)
TEST(GdbServer, JunkPacketsGetAnAnswer) {
  ServedRun run(true);
  Peer gdb(run.port());
  ASSERT_TRUE(gdb.connected());
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const std::string letters = "?gGpPmMXZzHTqQvb";
  const std::string junk = "0123456789abcdefABCDEF,:;=xX}-+ \x7f\x80\xff";
  for (int i = 0; i < 2000; ++i) {
    std::string packet(1, letters[next() % letters.size()]);
    const size_t len = next() % 40;
    for (size_t j = 0; j < len; ++j) {
      const char c = junk[next() % junk.size()];
      packet.push_back(c == '#' || c == '$' ? 'x' : c);
    }
    if (packet.rfind("vKill", 0) == 0 || packet == "bs" || packet == "bc" ||
        packet.rfind("vCont", 0) == 0) {
      continue;
    }
    if (packet[0] == 'q' && i % 2 == 0) {
      packet = "qRcmd," + packet.substr(1); // a monitor command of junk
    }
    ASSERT_NE(gdb.askPastOutput(packet), "(none)") << packet;
  }
  EXPECT_EQ(ContinueToExit(gdb), "W00");
  gdb.close();
  EXPECT_EQ(run.join(), "");
}

// Going back and forth: a reverse step returns to the instruction before, where memory is as it
// was then and cannot be changed; a step forward from there hands back to the run, where the
// debugger's write made in the run still holds; reverse-continue with no breakpoint goes back
// to the first instruction.
TEST(GdbServer, ReverseStepAndContinueReplayTheRun) {
  ServedRun run(true);
  Peer gdb(run.port());
  ASSERT_TRUE(gdb.connected());
  const std::string scratch = std::string(kScratch);
  const std::string eip0 = gdb.ask("p8");
  const std::string byte0 = gdb.ask("m" + scratch + ",1");
  ASSERT_EQ(gdb.ask("s"), "T05thread:1;");
  const std::string eip1 = gdb.ask("p8");
  ASSERT_EQ(gdb.ask("s"), "T05thread:1;");
  const std::string eip2 = gdb.ask("p8");
  EXPECT_NE(eip1, eip0);
  EXPECT_NE(eip2, eip1);
  EXPECT_EQ(gdb.ask("M" + scratch + ",1:41"), "OK");
  EXPECT_EQ(gdb.ask("bs"), "T05thread:1;");
  EXPECT_EQ(gdb.ask("p8"), eip1);
  EXPECT_EQ(gdb.ask("m" + scratch + ",1"), byte0) << "the write was made later";
  EXPECT_EQ(gdb.ask("M" + scratch + ",1:42"), "E01") << "the past was changed";
  EXPECT_EQ(gdb.ask("P0=01020304"), "E01") << "the past was changed";
  EXPECT_EQ(gdb.ask("s"), "T05thread:1;");
  EXPECT_EQ(gdb.ask("p8"), eip2);
  EXPECT_EQ(gdb.ask("m" + scratch + ",1"), "41") << "back in the run, its write holds";
  EXPECT_EQ(gdb.ask("bs"), "T05thread:1;");
  EXPECT_EQ(gdb.ask("bs"), "T05thread:1;");
  EXPECT_EQ(gdb.ask("p8"), eip0);
  EXPECT_EQ(gdb.ask("bs"), "T05thread:1;replaylog:begin;");
  EXPECT_EQ(gdb.ask("p8"), eip0);
  // A breakpoint where the run waits: continuing from the past hands back to the run, which
  // stops there for it; a write there is the run's again.
  const std::string at2 =
      eip2.substr(6, 2) + eip2.substr(4, 2) + eip2.substr(2, 2) + eip2.substr(0, 2);
  EXPECT_EQ(gdb.ask("Z0," + at2 + ",1"), "OK");
  EXPECT_EQ(gdb.ask("c"), "T05thread:1;swbreak:;");
  EXPECT_EQ(gdb.ask("p8"), eip2);
  EXPECT_EQ(gdb.ask("M" + scratch + ",1:" + byte0), "OK");
  // Backwards, that breakpoint lies at the point itself, not before it: to the first instruction.
  EXPECT_EQ(gdb.ask("bc"), "T05thread:1;replaylog:begin;");
  EXPECT_EQ(gdb.ask("p8"), eip0);
  EXPECT_TRUE(gdb.sendBytes(Frame("D")));
  EXPECT_EQ(gdb.nextPacket(), "OK");
  gdb.close();
  EXPECT_EQ(run.join(), "");
}

// After the exit the server waits a short while for the debugger to close the connection; a
// peer that goes on sending a byte now and then does not make that wait last. The peer trickles
// for up to 60 s, far longer than the server's bound (a few seconds): the server must close the
// connection, and the run end, well before.
TEST(GdbServer, PeerTricklingAfterTheExitDoesNotHoldTheRun) {
  ServedRun run;
  Peer gdb(run.port());
  ASSERT_TRUE(gdb.connected());
  ASSERT_EQ(ContinueToExit(gdb), "W00");

  bool closed = false;
  for (int i = 0; i < 3000 && !closed; ++i) {
    gdb.sendBytes("+"); // fails once the server has closed
    if (gdb.waitReadable(20)) {
      closed = !gdb.drain();
    }
  }
  EXPECT_TRUE(closed) << "the server still reads a trickling peer a minute after the exit";
  EXPECT_EQ(run.join(), "");
}

// At the first instruction, each range through the emulated CPU's debugger access: reads and
// writes that run past 2^32 or wrap past 2^64 are refused (a write once went to host memory).
TEST(GdbServer, EmulatedCpuRefusesRangesPastTheAddressSpace) {
  struct Range {
    uint64_t addr;
    size_t size;
    bool readable;
    bool writable;
  };
  const std::vector<Range> ranges = {
      {0xFFFFFFFFFFFFFFFFull, 1, false, false},        // the last address of 2^64
      {0xFFFFFFFFFFFFFFF0ull, 0x20, false, false},     // wraps to 0x10
      {0xFFFFFFFFFFF00000ull, 0x200000, false, false}, // wraps into RAM
      {0xFFFFFFFFull, 2, false, false},                // past the top of 32 bits
      {0x100000000ull, 1, false, false},               // above 32 bits
      {0x10FFFFFull, 2, false, false},                 // across the end of RAM
      {0x10FFFFFull, 1, true, true},                   // the last byte of RAM
      {0x800000, 0x20, true, true},                    // RAM
      {0xFFF00000ull, 4, true, false},                 // the image, in flash
  };
  struct Probe : vp::DebugHook {
    const std::vector<Range> *ranges = nullptr;
    std::vector<bool> reads;
    std::vector<bool> writes;
    bool done = false;
    void beforeInstruction(vp::DebugCpu &cpu, uint32_t) override {
      if (done) {
        return;
      }
      done = true;
      std::vector<uint8_t> buf(0x200000);
      for (const Range &r : *ranges) {
        reads.push_back(cpu.readMemory(r.addr, buf.data(), r.size));
        writes.push_back(cpu.writeMemory(r.addr, buf.data(), r.size)); // what was read, if any
      }
    }
    void afterReturn(vp::DebugCpu &, uint32_t) override {}
  } probe;
  probe.ranges = &ranges;
  vp::RunOptions options;
  options.target = vp::TargetKind::Emulated;
  options.imagePath = ImagePath();
  options.debug = &probe;
  const vp::Scenario scenario = vp::ParseScenarioText("", "test.toml");
  vp::ScenarioRun run(scenario, options);
  run.run();
  ASSERT_EQ(probe.reads.size(), ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(probe.reads[i], ranges[i].readable) << "read at " << std::hex << ranges[i].addr;
    EXPECT_EQ(probe.writes[i], ranges[i].writable) << "write at " << std::hex << ranges[i].addr;
  }
}

} // namespace
} // namespace cpboot_test
