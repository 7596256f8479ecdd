// The debugger's stop points against what a hostile debugger may send: Z and z packets of every
// kind, watchpoint matching at the edges of a range, `monitor` commands good and bad, and the
// bus events that a bus stop meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdb/StopPoints.h"
#include "scenario/RegisterMap.h"
#include "trace/TraceRecord.h"

namespace vp::gdb {
namespace {

// The replies fall into three groups. E00 answers a packet whose fields do not parse, E01 a
// well-formed one whose range or count is refused, and an empty reply a kind that is not offered
// or a type with no comma after it.
TEST(StopPoints, ZPacketsAreCheckedAndBounded) {
  struct Case {
    const char *packet;
    const char *reply;
  };
  // The length is hexadecimal too. In the wrapping row 0xfffffffffffffff0 + 0x20 comes to 0x10 in
  // 64 bits, so a check that looked at the computed end alone would take the range for a low one.
  const std::vector<Case> cases = {
      {"Z2,800000,4", "OK"},
      {"Z3,800000,1", "OK"},
      {"Z4,e00b004c,4", "OK"},
      {"z2,800000,4", "OK"},
      {"z2,800000,4", "OK"},    // not there any more: still OK
      {"Z2,800000,0", "E01"},   // no bytes
      {"Z2,ffffffff,2", "E01"}, // past the top of 32 bits
      {"Z4,100000000,1", "E01"},
      {"Z3,fffffffffffffff0,20", "E01"}, // wraps past 2^64
      {"Z2,800000", "E00"},
      {"Z2,800000,4,1", "E00"},
      {"Z2,,4", "E00"},
      {"Z2,10000000000000000,4", "E00"}, // 17 digits
      {"Z1,800000,1", ""},               // hardware breakpoints are not offered
      {"Z5,800000,1", ""},
      {"Z2800000,4", ""},
      {"Z", ""},
      {"Z0,fff00000,1", "OK"},
      {"z0,fff00000,1", "OK"},
  };
  // One object takes all the rows in order: the first z2 removes what the first row inserted, and
  // the second finds nothing to remove.
  StopPoints stops;
  for (const Case &c : cases) {
    EXPECT_EQ(stops.insertOrRemove(c.packet), c.reply) << c.packet;
  }
  // A bounded number of watchpoints: the one past the bound is refused, and removing one makes
  // room again.
  StopPoints many;
  // The decimal digits are read as hex by the packet parser. The addresses skip values but stay
  // distinct: i = 9 gives 0x800009 and i = 10 gives 0x800010.
  for (size_t i = 0; i < kMaxWatchpoints; ++i) {
    ASSERT_EQ(many.insertOrRemove("Z2," + std::to_string(800000 + i) + ",1"), "OK");
  }
  // The same packet is sent before and after a removal, so only the freed place can account for
  // the different reply.
  EXPECT_EQ(many.insertOrRemove("Z2,900000,1"), "E01");
  EXPECT_EQ(many.insertOrRemove("z2,800000,1"), "OK");
  EXPECT_EQ(many.insertOrRemove("Z2,900000,1"), "OK");
}

TEST(StopPoints, WatchpointsHitTheirRangeAndKindOnly) {
  StopPoints stops;
  ASSERT_EQ(stops.insertOrRemove("Z2,1000,4"), "OK");     // write [0x1000, 0x1004)
  ASSERT_EQ(stops.insertOrRemove("Z3,2000,2"), "OK");     // read [0x2000, 0x2002)
  ASSERT_EQ(stops.insertOrRemove("Z4,ffffffff,1"), "OK"); // either, the last byte
  struct Case {
    bool write;
    uint32_t addr;
    uint32_t size;
    const char *keyword; // nullptr: no hit
    // The first watched byte that the access touches, which is the higher of the two start
    // addresses. Four bytes from 0x0FFE reach 0x1001 and report 0x1000, while one byte at 0x1003
    // reports itself.
    uint32_t reported;
  };
  // Ends are exclusive: an access at 0x1004, or one of four bytes from 0x0FFC, only borders on the
  // range. In the last row 0xFFFFFFFC + 4 is 0 in 32 bits, so the overlap has to be found without
  // that wrap.
  const std::vector<Case> cases = {
      {true, 0x1000, 4, "watch", 0x1000},
      {true, 0x0FFE, 4, "watch", 0x1000},
      {true, 0x1003, 1, "watch", 0x1003},
      {true, 0x1004, 4, nullptr, 0},
      {true, 0x0FFC, 4, nullptr, 0},
      {false, 0x1000, 4, nullptr, 0},
      {false, 0x2001, 4, "rwatch", 0x2001},
      {true, 0x2000, 2, nullptr, 0},
      {false, 0xFFFFFFFF, 1, "awatch", 0xFFFFFFFF},
      {true, 0xFFFFFFFC, 4, "awatch", 0xFFFFFFFF},
  };
  for (const Case &c : cases) {
    const auto hit = stops.watchHit(c.write, c.addr, c.size);
    if (c.keyword == nullptr) {
      EXPECT_FALSE(hit) << std::hex << c.addr;
    } else {
      // ASSERT leaves the test here on a miss, before hit is dereferenced.
      ASSERT_TRUE(hit) << std::hex << c.addr;
      EXPECT_STREQ(hit->keyword, c.keyword);
      EXPECT_EQ(hit->addr, c.reported);
    }
  }
}

TEST(StopPoints, MonitorCommands) {
  struct Case {
    // A std::string rather than a C string, because one command holds a NUL byte and needs its
    // explicit length of 2. Cut at the NUL it would be the empty command, which succeeds and
    // prints the help.
    std::string command;
    bool ok;
    std::string output; // its first line
  };
  // The rows build on each other: stops are numbered as they are added, a second "delete 2" fails
  // because the first one worked, and the last "break" finds an empty list. Ports may be hex or
  // decimal (3321 is 0xCF9), register names match in lower case, and a name of 3000 letters is
  // echoed as 64.
  const std::vector<Case> cases = {
      {"break io 0xCF9 w", true, "bus stop 1: io 0xCF9 write"},
      {"break io 3321", true, "bus stop 2: io 0xCF9 read or write"},
      {"break cp_host_message r", true, "bus stop 3: CP_HOST_MESSAGE read"},
      {"break reset", true, "bus stop 4: reset"},
      {"break", true, "bus stop 1: io 0xCF9 write"},
      {"delete 2", true, "deleted bus stop 2"},
      {"delete 2", false, "no bus stop '2'"},
      {"delete x", false, "no bus stop 'x'"},
      {"delete 1 2", false, "unknown monitor command 'delete' (monitor help)"},
      {"break io", false, "break io needs a port from 0 to 0xFFFF (0xCF9 or 3321)"},
      {"break io 0x10000", false, "break io needs a port from 0 to 0xFFFF (0xCF9 or 3321)"},
      {"break io -1", false, "break io needs a port from 0 to 0xFFFF (0xCF9 or 3321)"},
      {"break io 99999999999999999999", false,
       "break io needs a port from 0 to 0xFFFF (0xCF9 or 3321)"},
      {"break io 0xCF9 x", false, "unexpected 'x' (the direction is r, w or rw)"},
      {"break io 0xCF9 w w", false, "unexpected 'w' (the direction is r, w or rw)"},
      {"break reset w", false, "unexpected 'w' (the direction is r, w or rw)"},
      {"break NO_SUCH", false, "no register named 'NO_SUCH' (cpboot-vp registers lists them)"},
      {"break " + std::string(3000, 'A'), false,
       "no register named '" + std::string(64, 'A') + "' (cpboot-vp registers lists them)"},
      {"frob", false, "unknown monitor command 'frob' (monitor help)"},
      {std::string("\0\xff", 2), false,
       "unknown monitor command '?"
       "?' (monitor help)"},
      {"", true, "monitor break io PORT [r|w|rw]   stop on an access to an I/O port"},
      {"delete", true, "deleted every bus stop"},
      {"break", true, "no bus stops"},
  };
  StopPoints stops;
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(stops.monitor(c.command, out), c.ok) << c.command.substr(0, 40);
    // back() on an empty string is undefined, so an empty output has to end the test here.
    ASSERT_FALSE(out.empty()) << c.command.substr(0, 40);
    EXPECT_EQ(out.back(), '\n');
    // Help and lists can run to several lines, so only the text before the first newline is
    // compared.
    EXPECT_EQ(out.substr(0, out.find('\n')), c.output) << c.command.substr(0, 40);
  }
  // A bounded number of bus stops.
  StopPoints many;
  std::string out;
  // Identical commands each take a place of their own, so repeating one is enough to reach the
  // bound.
  for (size_t i = 0; i < kMaxBusStops; ++i) {
    ASSERT_TRUE(many.monitor("break reset", out));
  }
  EXPECT_FALSE(many.monitor("break reset", out));
  // out has been through every earlier call, so this equality also needs monitor to replace the
  // old text instead of appending to it.
  EXPECT_EQ(out, "at most 64 bus stops\n");
}

TEST(StopPoints, BusStopsMeetTheirEvents) {
  // The order of these three commands fixes the numbers 1, 2 and 3 in the expected texts below.
  StopPoints stops;
  std::string out;
  ASSERT_TRUE(stops.monitor("break io 0xCF9 w", out));
  ASSERT_TRUE(stops.monitor("break CP_HOST_MESSAGE", out));
  ASSERT_TRUE(stops.monitor("break reset", out));
  const RegisterInfo *resetControl = FindPortRegister(0xCF9);
  size_t count = 0;
  const RegisterInfo *regs = Registers(count);
  const RegisterInfo *message = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (std::string(regs[i].name) == "CP_HOST_MESSAGE") {
      message = &regs[i];
    }
  }
  // With a null pointer the CP_HOST_MESSAGE rows would carry no register at all.
  ASSERT_NE(message, nullptr);
  // width is in bits. reg is the register at the address itself, and selected the one reached
  // through the 0xCFC data port, so a stop on a register has to look at both.
  auto access = [](EventKind kind, bool write, uint32_t addr, uint8_t width, uint32_t value,
                   const RegisterInfo *reg, const RegisterInfo *selected) {
    TraceRecord r;
    r.kind = kind;
    r.write = write;
    r.addr = addr;
    r.width = width;
    r.value = value;
    r.reg = reg;
    r.selected = selected;
    return r;
  };
  TraceRecord reset;
  reset.kind = EventKind::PlatformReset;
  reset.resetKind = ResetKind::Cold;
  struct Case {
    const char *what;
    TraceRecord record;
    const char *hit; // nullptr: none
  };
  // A hit reads as the stop's description followed by the event. The dword at 0xCF8 spans the byte
  // at 0xCF9 but must not meet the stop on that port, and a record with both register pointers
  // null must not match a named register.
  const std::vector<Case> cases = {
      {"a byte written to 0xCF9", access(EventKind::Io, true, 0xCF9, 8, 6, resetControl, nullptr),
       "bus stop 1: io 0xCF9 write: io write 0xCF9 = 0x6 (RESET_CONTROL)"},
      {"a byte read from 0xCF9", access(EventKind::Io, false, 0xCF9, 8, 0, resetControl, nullptr),
       nullptr},
      {"a dword written to 0xCF8 (not 0xCF9)",
       access(EventKind::Io, true, 0xCF8, 32, 0x800000B0, nullptr, nullptr), nullptr},
      {"CP_HOST_MESSAGE through ECAM",
       access(EventKind::Mem, true, 0xE00B004C, 32, 0x10000800, message, nullptr),
       "bus stop 2: CP_HOST_MESSAGE read or write: mem write 0xE00B004C = 0x10000800 "
       "(CP_HOST_MESSAGE)"},
      {"CP_HOST_MESSAGE through 0xCFC",
       access(EventKind::Io, false, 0xCFC, 32, 0, nullptr, message),
       "bus stop 2: CP_HOST_MESSAGE read or write: io read 0xCFC = 0x0 (CP_HOST_MESSAGE)"},
      {"a memory access without a name",
       access(EventKind::Mem, true, 0xE00B0050, 32, 1, nullptr, nullptr), nullptr},
      {"a reset", reset, "bus stop 3: reset: a cold reset takes effect"},
  };
  for (const Case &c : cases) {
    const auto hit = stops.busHit(c.record);
    if (c.hit == nullptr) {
      EXPECT_FALSE(hit) << c.what << ": " << hit.value_or("");
    } else {
      // The placeholder turns a miss into an ordinary mismatch that prints the case, with no
      // access to an empty result.
      EXPECT_EQ(hit.value_or("(none)"), c.hit) << c.what;
    }
  }
  stops.clear();
  // This same record met bus stop 3 above, so a miss now shows that clear() removed it.
  EXPECT_FALSE(stops.busHit(reset));
}

} // namespace
} // namespace vp::gdb
