// NotifyMemoryReady: the stand-aside test, the doorbell gate and exchange with its two polls, the
// memory-ready message, the answer wait and the action it names, and the doorbell HOB.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "harness/ScenarioHarness.h"

namespace cpboot_test {
namespace {

const char *kDoorbellHobName = "1E94F097-5ACD-4089-B2E3-B9A5C879A70C";

// A platform on which the gate opens (per-pin GPIO chipset, doorbell present), the doorbell is
// ready at once, DB_COMMAND reads 0 at once and the co-processor answers at once with no action.
struct Platform {
  std::string lpcDeviceId = "0x9C43";
  std::string cpMemoryBase = "0";
  std::string dbStatusReads = "[3]";
  std::string dbCommandReads = "[0]";
  std::string cpStatusReads = "[0x10000000]";
  std::string platformMore; // further [platform] keys
  std::string more;         // further sections: [ppi], [pei], [[reg]]

  std::string toml() const {
    return "[platform]\nlpc_device_id = " + lpcDeviceId + "\ncp_memory_base = " + cpMemoryBase +
           "\n" + platformMore + "[[reg]]\nmem = 0xFED70044\nreads = " + dbStatusReads +
           "\n[[reg]]\nmem = 0xFED7000C\nreads = " + dbCommandReads +
           "\n[[reg]]\npci = \"0:22.0\"\noffset = 0x40\nreads = " + cpStatusReads + "\n" + more;
  }
};

std::string Call(int memoryStatus = 0, uint32_t value = 5, uint32_t mode = 0x20,
                 const char *peiServices = "entry") {
  return "[[call]]\nfn = \"NotifyMemoryReady\"\npei_services = \"" + std::string(peiServices) +
         "\"\nmemory_status = " + std::to_string(memoryStatus) +
         "\ndoorbell_value = " + std::to_string(value) +
         "\ndoorbell_mode = " + std::to_string(mode) + "\n";
}

Trace RunFile(const std::string &name) {
  std::ifstream in(std::string(CPBOOT_SOURCE_DIR) + "/scenarios/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return RunOnBothTargets(text.str(), name);
}

size_t Count(const std::vector<std::string> &steps, const std::string &step) {
  return static_cast<size_t>(std::count(steps.begin(), steps.end(), step));
}

// The steps that name `what` (a register or a call), in order.
std::vector<std::string> Only(const std::vector<std::string> &steps, const std::string &what) {
  std::vector<std::string> out;
  for (const std::string &s : steps) {
    if (s.find(what) != std::string::npos) {
      out.push_back(s);
    }
  }
  return out;
}

// The steps from the first one equal to `from` on.
std::vector<std::string> From(const std::vector<std::string> &steps, const std::string &from) {
  return std::vector<std::string>(std::find(steps.begin(), steps.end(), from), steps.end());
}

// The steps strictly between the first `after` and the next `before`.
std::vector<std::string> Between(const std::vector<std::string> &steps, const std::string &after,
                                 const std::string &before) {
  auto first = std::find(steps.begin(), steps.end(), after);
  if (first == steps.end()) {
    ADD_FAILURE() << "no step " << after;
    return {};
  }
  return std::vector<std::string>(first + 1, std::find(first + 1, steps.end(), before));
}

Json HobList(const Trace &t) {
  return Events(t, "hobs").at(0)["list"];
}

const std::vector<std::string> kPrologue = {"LocatePpi COPROCESSOR_POLICY_PPI",
                                            "LocatePpi EFI_PEI_STALL_PPI",
                                            "cli",
                                            "w32 PCI_CONFIG_ADDRESS=80000060",
                                            "r32 PCI_CONFIG_DATA",
                                            "cli",
                                            "r32 CP_STATUS"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(NotifyMemoryReady, DoorbellRoadInOrderLeavesTheDoorbellHob) {
  Trace t = RunOnBothTargets(Platform{}.toml() + Call(0, 0xCAFE0005, 0x20));
  EXPECT_EQ(
      Steps(CallEvents(t, 0)),
      Join(kPrologue, {"r16 LPC_DEVICE_ID", "r32 DB_STATUS", "CreateHob", "GetHobList",
                       "r32 DB_STATUS", "w32 DB_DATA_HI=00000000", "w32 DB_DATA_LO=CAFE0005",
                       "w32 DB_COMMAND=00000003", "w32 DB_CONTROL=00000000", "r32 DB_COMMAND",
                       "r32 CP_MEMORY_BASE_LO", "r32 CP_MEMORY_BASE_HI", "r32 CP_HOST_MESSAGE",
                       "w32 CP_HOST_MESSAGE=10000000", "Stall 1100", "r32 CP_STATUS"}));
  EXPECT_EQ(RetValue(t, 0), "EFI_SUCCESS");

  std::vector<Json> pei = Events(t, "pei");
  ASSERT_EQ(pei.size(), 5u); // InstallPpi, two LocatePpi, CreateHob, GetHobList
  EXPECT_EQ(pei[3]["type"], 4);
  EXPECT_EQ(pei[3]["length"], 32);
  Json hobs = HobList(t);
  ASSERT_EQ(hobs.size(), 2u);
  EXPECT_EQ(hobs[1]["type"], 4);
  EXPECT_EQ(hobs[1]["length"], 32);
  EXPECT_EQ(hobs[1]["name"], kDoorbellHobName);
  EXPECT_EQ(hobs[1]["data"], "0500feca00000000"); // Value, then Reserved 0
}

TEST(NotifyMemoryReady, StandsAsideAfterTheTwoLookupsOnly) {
  // Bits 19:16 = 2 with bits outside 15:12 set (0x20004, 0x10020000) still stand aside.
  for (const char *status :
       {"0x20000", "0x1000", "0xF000", "0x21000", "0x1002F000", "0x20004", "0x10020000"}) {
    Platform p;
    p.cpStatusReads = std::string("[") + status + "]";
    Trace t = RunOnBothTargets(p.toml() + Call());
    EXPECT_EQ(Steps(CallEvents(t, 0)), kPrologue) << status;
    EXPECT_EQ(RetValue(t, 0), "EFI_SUCCESS") << status;
    EXPECT_EQ(HobList(t).size(), 1u) << status;
  }
  // Bits 19:16 other than 2, with bits 15:12 clear, do not stand aside.
  for (const char *status : {"0x10010000", "0x10030000", "0x100F0FFF"}) {
    Platform p;
    p.cpStatusReads = std::string("[") + status + "]";
    Trace t = RunOnBothTargets(p.toml() + Call());
    EXPECT_EQ(Count(Steps(CallEvents(t, 0)), "w32 CP_HOST_MESSAGE=10000000"), 1u) << status;
    EXPECT_EQ(HobList(t).size(), 2u) << status;
  }
}

TEST(NotifyMemoryReady, EachGateConditionClosesTheGate) {
  struct Case {
    const char *what;
    Platform platform;
    int memoryStatus;
    size_t dbStatusReads; // the gate reads DB_STATUS only on the per-pin GPIO family
    const char *message;
  };
  auto with = [](auto change) {
    Platform p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"banked GPIO family", with([](Platform &p) { p.lpcDeviceId = "0x8C41"; }), 0, 0,
       "w32 CP_HOST_MESSAGE=10000000"},
      {"other family", with([](Platform &p) { p.lpcDeviceId = "0xFFFF"; }), 0, 0,
       "w32 CP_HOST_MESSAGE=10000000"},
      {"just past the per-pin IDs", with([](Platform &p) { p.lpcDeviceId = "0x9C48"; }), 0, 0,
       "w32 CP_HOST_MESSAGE=10000000"},
      {"DB_STATUS bit 0 clear", with([](Platform &p) { p.dbStatusReads = "[0xFFFFFFFE]"; }), 0, 1,
       "w32 CP_HOST_MESSAGE=10000000"},
      {"MemoryStatus 1", Platform{}, 1, 1, "w32 CP_HOST_MESSAGE=11000000"},
      {"DoorbellDisabled 1", with([](Platform &p) { p.more = "[ppi]\ndoorbell_disabled = 1\n"; }),
       0, 1, "w32 CP_HOST_MESSAGE=10000000"},
      {"no policy PPI", with([](Platform &p) { p.more = "[ppi]\npolicy = false\n"; }), 0, 1,
       "w32 CP_HOST_MESSAGE=10000000"},
  };
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(c.platform.toml() + Call(c.memoryStatus));
    std::vector<std::string> steps = Steps(CallEvents(t, 0));
    EXPECT_EQ(Count(steps, "r32 DB_STATUS"), c.dbStatusReads) << c.what;
    EXPECT_EQ(Count(steps, "CreateHob"), 0u) << c.what;
    EXPECT_TRUE(Only(steps, "w32 DB_").empty()) << c.what;
    EXPECT_EQ(Only(steps, "DB_COMMAND"), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(
        From(steps, "r32 CP_MEMORY_BASE_LO"),
        (std::vector<std::string>{"r32 CP_MEMORY_BASE_LO", "r32 CP_MEMORY_BASE_HI",
                                  "r32 CP_HOST_MESSAGE", c.message, "Stall 1100", "r32 CP_STATUS"}))
        << c.what;
    EXPECT_EQ(HobList(t).size(), 1u) << c.what;
    EXPECT_EQ(RetValue(t, 0), "EFI_SUCCESS") << c.what;
  }
}

TEST(NotifyMemoryReady, GateOpensOnEveryPerPinGpioId) {
  std::vector<int> ids;
  for (int id = 0x9C40; id <= 0x9C47; ++id) {
    ids.push_back(id);
  }
  for (int id = 0x9CC1; id <= 0x9CCB; ++id) {
    ids.push_back(id);
  }
  for (int id : ids) {
    Platform p;
    p.lpcDeviceId = std::to_string(id);
    Trace t = RunOnBothTargets(p.toml() + Call());
    EXPECT_EQ(Count(Steps(CallEvents(t, 0)), "w32 DB_COMMAND=00000003"), 1u) << std::hex << id;
  }
}

TEST(NotifyMemoryReady, DbControlIsWrittenOnlyForMode0x20) {
  struct Case {
    uint32_t mode;
    bool control;
  } cases[] = {{0x20, true}, {0x21, false}, {0, false}, {0x120, false}, {0xFFFFFFFF, false}};
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(Platform{}.toml() + Call(0, 9, c.mode));
    std::vector<std::string> writes = Only(Steps(CallEvents(t, 0)), "w32 DB_");
    std::vector<std::string> expected = {"w32 DB_DATA_HI=00000000", "w32 DB_DATA_LO=00000009",
                                         "w32 DB_COMMAND=00000003"};
    if (c.control) {
      expected.push_back("w32 DB_CONTROL=00000000");
    }
    EXPECT_EQ(writes, expected) << c.mode;
  }
}

// DB_STATUS: the gate's read sees bit 0, then the ready poll waits for bit 1.
TEST(NotifyMemoryReady, ReadyPollAtAndPastItsLimit) {
  struct Case {
    const char *dbStatusReads;
    size_t pollReads;
    bool written;
  } cases[] = {
      {"[1, 3]", 1, true},                                // ready at once: no Stall
      {"[1, { value = 1, count = 357 }, 3]", 358, true},  // ready on the last permitted read
      {"[1, { value = 1, count = 358 }, 3]", 358, false}, // one read too late
      {"[1]", 358, false},                                // never ready
  };
  for (const Case &c : cases) {
    Platform p;
    p.dbStatusReads = c.dbStatusReads;
    Trace t = RunOnBothTargets(p.toml() + Call());
    std::vector<std::string> steps = Steps(CallEvents(t, 0));
    std::vector<std::string> poll = Between(steps, "GetHobList", "r32 DB_COMMAND");
    size_t stalls = c.written ? c.pollReads - 1 : c.pollReads;
    EXPECT_EQ(Count(poll, "r32 DB_STATUS"), c.pollReads) << c.dbStatusReads;
    EXPECT_EQ(Count(poll, "Stall 140"), stalls) << c.dbStatusReads;
    EXPECT_EQ(poll.size(), c.pollReads + stalls + (c.written ? 4 : 0)) << c.dbStatusReads;
    EXPECT_EQ(Count(poll, "w32 DB_COMMAND=00000003"), c.written ? 1u : 0u) << c.dbStatusReads;
    // The completion poll runs either way; DB_COMMAND reads 0 at once, so it does not wait.
    EXPECT_EQ(From(steps, "r32 DB_COMMAND")[1], "r32 CP_MEMORY_BASE_LO") << c.dbStatusReads;
    EXPECT_EQ(HobList(t)[1]["data"], "0500000000000000") << c.dbStatusReads;
  }
}

TEST(NotifyMemoryReady, CompletionPollAtAndPastItsLimit) {
  struct Case {
    const char *dbCommandReads;
    size_t reads;
    size_t stalls;
  } cases[] = {
      {"[3, 0]", 2, 1},
      {"[{ value = 3, count = 71 }, 0]", 72, 71}, // 0 on the last permitted read
      {"[{ value = 3, count = 72 }, 0]", 72, 72}, // never seen: the limit
      {"[3]", 72, 72},
  };
  for (const Case &c : cases) {
    Platform p;
    p.dbCommandReads = c.dbCommandReads;
    Trace t = RunOnBothTargets(p.toml() + Call());
    std::vector<std::string> steps = Steps(CallEvents(t, 0));
    std::vector<std::string> poll =
        Between(steps, "w32 DB_CONTROL=00000000", "r32 CP_MEMORY_BASE_LO");
    EXPECT_EQ(Count(poll, "r32 DB_COMMAND"), c.reads) << c.dbCommandReads;
    EXPECT_EQ(Count(poll, "Stall 140"), c.stalls) << c.dbCommandReads;
    EXPECT_EQ(poll.size(), c.reads + c.stalls) << c.dbCommandReads;
    EXPECT_EQ(Count(steps, "w32 CP_HOST_MESSAGE=10000000"), 1u) << c.dbCommandReads;
  }
}

// The message replaces CP_HOST_MESSAGE whatever it held before (read once, AND mask 0).
TEST(NotifyMemoryReady, MessageFromMemoryStatusAndCpMemoryBase) {
  struct Case {
    int memoryStatus;
    const char *cpMemoryBase;
    const char *message;
  } cases[] = {
      {0x00, "0", "w32 CP_HOST_MESSAGE=10000000"},
      {0x10, "0", "w32 CP_HOST_MESSAGE=10000000"}, // bit 4 is not carried
      {0x80, "0", "w32 CP_HOST_MESSAGE=10800000"},
      {0x60, "0", "w32 CP_HOST_MESSAGE=70000000"},
      {0x0F, "0xFFFFF", "w32 CP_HOST_MESSAGE=1F000000"}, // below 1 MiB: field 0
      {0xFF, "0xFFFF00000", "w32 CP_HOST_MESSAGE=7F80FFFF"},
      {0x01, "0x80000000", "w32 CP_HOST_MESSAGE=11000800"},   // 2 GiB
      {0x00, "0x100000000", "w32 CP_HOST_MESSAGE=10001000"},  // 4 GiB
      {0x00, "0x1000000000", "w32 CP_HOST_MESSAGE=10000000"}, // 64 GiB wraps to 0
      {0x00, "0x1000100000", "w32 CP_HOST_MESSAGE=10000001"}, // 64 GiB + 1 MiB
  };
  for (const Case &c : cases) {
    Platform p;
    p.lpcDeviceId = "0xFFFF";
    p.cpMemoryBase = c.cpMemoryBase;
    p.more = "[[reg]]\npci = \"0:22.0\"\noffset = 0x4C\nvalue = 0xFFFFFFFF\n";
    Trace t = RunOnBothTargets(p.toml() + Call(c.memoryStatus));
    EXPECT_EQ(Only(Steps(CallEvents(t, 0)), "CP_HOST_MESSAGE"),
              (std::vector<std::string>{"r32 CP_HOST_MESSAGE", c.message}))
        << c.memoryStatus << " " << c.cpMemoryBase;
  }
}

// CP_STATUS: the stand-aside read, then the answer wait. A reset that takes effect ends the run.
TEST(NotifyMemoryReady, AnswerWaitEndsByAnswerOrLimitAndTheActionIsTaken) {
  const std::vector<std::string> warm = {"PrepareForReset", "w8 RESET_CONTROL=06", "reset warm"};
  const std::vector<std::string> cold = {"NotifyResetType 2", "PrepareForReset",
                                         "w8 RESET_CONTROL=0E", "reset cold"};
  struct Case {
    const char *cpStatusReads;
    size_t stalls;
    std::vector<std::string> tail; // the steps after the last CP_STATUS read
  } cases[] = {
      {"[0, 0x10000000]", 0, {}},
      {"[0, { value = 0, count = 3 }, 0x1FFFFFFF]", 3, {}}, // action 7: nothing
      {"[0, 0x12000000]", 0, warm},
      {"[0, { value = 0, count = 5000 }, 0x12000000]", 5000, warm}, // answer on the last read
      {"[0, { value = 0, count = 5001 }, 0x12000000]", 5000, {}},   // limit, action 0
      {"[0x04000000]", 5000, cold}, // no answer; the action comes from the last read all the same
      // Bits 31:28 clear are no answer, whatever the bits below: the full 5000 waits, then the
      // action of bits 27:25 (7 for both: nothing).
      {"[0, 0x0FFFFFFF]", 5000, {}},
      {"[0x0FC00000]", 5000, {}},
  };
  for (const Case &c : cases) {
    Platform p;
    p.lpcDeviceId = "0xFFFF";
    p.cpStatusReads = c.cpStatusReads;
    Trace t = RunOnBothTargets(p.toml() + Call());
    std::vector<std::string> steps = Steps(CallEvents(t, 0));
    std::vector<std::string> wait = From(steps, "Stall 1100");
    auto last = std::find(wait.rbegin(), wait.rend(), "r32 CP_STATUS").base();
    std::vector<std::string> tail(last, wait.end());
    EXPECT_EQ(Count(wait, "Stall 1000"), c.stalls) << c.cpStatusReads;
    EXPECT_EQ(Count(wait, "r32 CP_STATUS"), c.stalls + 1) << c.cpStatusReads;
    ASSERT_GE(tail.size(), c.tail.size()) << c.cpStatusReads;
    EXPECT_EQ(std::vector<std::string>(tail.end() - static_cast<long>(c.tail.size()), tail.end()),
              c.tail)
        << c.cpStatusReads;
    if (c.tail.empty()) {
      EXPECT_TRUE(tail.empty()) << c.cpStatusReads;
      EXPECT_EQ(RetValue(t, 0), "EFI_SUCCESS") << c.cpStatusReads;
      EXPECT_EQ(Events(t, "ret")[1]["t_us"], 1100 + 1000 * c.stalls) << c.cpStatusReads;
    }
  }
}

// When the reset write does not take effect, the service returns EFI_SUCCESS after it.
TEST(NotifyMemoryReady, ReturnsAfterAResetThatDoesNotTakeEffect) {
  Platform p;
  p.platformMore = "reset_takes_effect = false\n";
  p.cpStatusReads = "[0, 0x14000000]";
  Trace t = RunOnBothTargets(p.toml() + Call());
  EXPECT_EQ(Steps(CallEvents(t, 0)).back(), "w8 RESET_CONTROL=0E");
  EXPECT_EQ(RetValue(t, 0), "EFI_SUCCESS");
}

// Each call that passes the gate adds a doorbell HOB, but the oldest one is found and filled.
TEST(NotifyMemoryReady, LaterCallsFillTheOldestDoorbellHob) {
  Trace t = RunOnBothTargets(Platform{}.toml() + Call(0, 5) + Call(0, 9));
  for (size_t call : {0, 1}) {
    EXPECT_EQ(Count(Steps(CallEvents(t, call)), "CreateHob"), 1u) << call;
  }
  EXPECT_EQ(Only(Steps(CallEvents(t, 1)), "DB_DATA_LO"),
            std::vector<std::string>{"w32 DB_DATA_LO=00000009"});
  Json hobs = HobList(t);
  ASSERT_EQ(hobs.size(), 3u);
  for (size_t i : {1, 2}) {
    EXPECT_EQ(hobs[i]["name"], kDoorbellHobName);
    EXPECT_EQ(hobs[i]["length"], 32);
  }
  EXPECT_EQ(hobs[1]["data"], "0900000000000000");
  EXPECT_EQ(hobs[2]["data"], "0000000000000000"); // cleared, not left as CreateHob filled it
}

TEST(NotifyMemoryReady, StallsCarryTheCallersPointer) {
  Platform p;
  p.dbStatusReads = "[1, 1, 3]";
  p.dbCommandReads = "[3, 0]";
  p.cpStatusReads = "[0, 0, 0x10000000]";
  Trace t = RunOnBothTargets(p.toml() + Call(0, 5, 0x20, "other"));
  std::vector<Json> stalls = Events(t, "ppi");
  ASSERT_EQ(stalls.size(), 4u); // ready poll, completion poll, settle, answer wait
  for (const Json &e : stalls) {
    EXPECT_EQ(e["pei_services"], "caller") << e.dump();
  }
  for (const Json &e : Events(t, "pei")) {
    EXPECT_EQ(e["pei_services"], "entry") << e.dump();
  }
}

// Without a Stall PPI every wait ends after its first read, as at its limit, and the settle is
// skipped; the action still comes from the one answer read.
TEST(NotifyMemoryReady, WithoutStallPpiEveryWaitEndsAfterOneRead) {
  Platform p;
  p.dbStatusReads = "[1, 1, 3]";
  p.dbCommandReads = "[3, 0]";
  p.cpStatusReads = "[0, 0x02000000, 0x10000000]";
  p.more = "[ppi]\nstall = false\n";
  Trace t = RunOnBothTargets(p.toml() + Call(0, 7));
  EXPECT_EQ(
      Steps(CallEvents(t, 0)),
      Join(kPrologue,
           {"r16 LPC_DEVICE_ID", "r32 DB_STATUS", "CreateHob", "GetHobList", "r32 DB_STATUS",
            "r32 DB_COMMAND", "r32 CP_MEMORY_BASE_LO", "r32 CP_MEMORY_BASE_HI",
            "r32 CP_HOST_MESSAGE", "w32 CP_HOST_MESSAGE=10000000", "r32 CP_STATUS",
            "r16 LPC_DEVICE_ID", "LocatePpi RESET_SUPPORT_PPI", "r32 LPC_AC", "w32 LPC_AC=00000000",
            "r8 RESET_CONTROL", "PrepareForReset", "w8 RESET_CONTROL=06", "reset warm"}));
  EXPECT_EQ(HobList(t)[1]["data"], "0700000000000000");

  // Ready on the first poll read: the doorbell is written all the same.
  p.dbStatusReads = "[3]";
  p.cpStatusReads = "[0x10000000]";
  Trace ready = RunOnBothTargets(p.toml() + Call(0, 7));
  EXPECT_EQ(Only(Steps(CallEvents(ready, 0)), "w32 DB_"),
            (std::vector<std::string>{"w32 DB_DATA_HI=00000000", "w32 DB_DATA_LO=00000007",
                                      "w32 DB_COMMAND=00000003", "w32 DB_CONTROL=00000000"}));
  EXPECT_EQ(RetValue(ready, 0), "EFI_SUCCESS");
}

TEST(NotifyMemoryReady, FailedCreateHobSkipsTheExchangeButNotTheMessage) {
  Platform p;
  p.more = "[pei]\ncreate_hob_fails = true\n";
  Trace t = RunOnBothTargets(p.toml() + Call());
  EXPECT_EQ(
      Steps(CallEvents(t, 0)),
      Join(kPrologue, {"r16 LPC_DEVICE_ID", "r32 DB_STATUS", "CreateHob", "GetHobList",
                       "r32 CP_MEMORY_BASE_LO", "r32 CP_MEMORY_BASE_HI", "r32 CP_HOST_MESSAGE",
                       "w32 CP_HOST_MESSAGE=10000000", "Stall 1100", "r32 CP_STATUS"}));
  EXPECT_EQ(Events(t, "pei")[3]["status"], "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(HobList(t).size(), 1u);
  EXPECT_EQ(RetValue(t, 0), "EFI_SUCCESS");
}

// A HOB as the `hobs` event shows it: "TYPE/LENGTH", then the name ("doorbell" for the doorbell
// HOB's) and the data of a GUID-extension HOB.
std::string Summary(const Json &hob) {
  std::string s =
      std::to_string(hob["type"].get<int>()) + "/" + std::to_string(hob["length"].get<int>());
  if (!hob["name"].is_null()) {
    const std::string name = hob["name"];
    s += " " + (name == kDoorbellHobName ? std::string("doorbell") : name) + " " +
         hob["data"].get<std::string>();
  }
  return s;
}

std::string SeedHob(const std::string &keys) {
  return "[[hob]]\n" + keys + "\n";
}

// The HOB list that the image's own walk meets holds HOBs that other modules left: other types,
// other names, HOBs of length 8, the doorbell name on a HOB too short for its data, an older
// doorbell HOB. The search takes the first HOB of the doorbell name; one whose HobLength is below
// 0x20 counts as not found (storing the data would overwrite the next HOB's header), so the
// exchange is left out and the message still goes. The list after the run shows every seeded HOB
// intact, then the HOB that CreateHob added.
TEST(NotifyMemoryReady, ForeignHobsInTheListBeforeTheDoorbellHob) {
  const std::string doorbell = std::string("name = \"") + kDoorbellHobName + "\"";
  // Differs from the doorbell name in byte 0 and in byte 15 only.
  const std::string byte0 = "name = \"1E94F096-5ACD-4089-B2E3-B9A5C879A70C\"";
  const std::string byte15 = "name = \"1E94F097-5ACD-4089-B2E3-B9A5C879A70D\"";
  struct Case {
    const char *what;
    std::string hobs;
    bool exchange;                      // DB_DATA and DB_COMMAND written
    std::vector<std::string> afterward; // the list after the handoff HOB
  } cases[] = {
      {"types other than 4, one holding the name at the name's place",
       SeedHob("type = 3\nlength = 16") + SeedHob("type = 0x104\nlength = 0x30\n" + doorbell) +
           SeedHob("type = 0x0404\nlength = 0x108\n" + doorbell),
       true,
       {"3/16", "260/48", "1028/264", "4/32 doorbell 0500000000000000"}},
      {"GUID-extension HOBs of other names",
       SeedHob(byte0) + SeedHob(byte15 + "\ndata = \"a5a5a5a5a5a5a5a5\""),
       true,
       {"4/24 1E94F096-5ACD-4089-B2E3-B9A5C879A70C ",
        "4/32 1E94F097-5ACD-4089-B2E3-B9A5C879A70D a5a5a5a5a5a5a5a5",
        "4/32 doorbell 0500000000000000"}},
      {"a HOB of HobLength 8, stepped over",
       SeedHob("type = 0xFFFE\nlength = 8"),
       true,
       {"65534/8", "4/32 doorbell 0500000000000000"}},
      {"GUID-extension HOBs of HobLength 8 and 16: their names lie in the next HOB",
       SeedHob("length = 8") + SeedHob("length = 16"),
       true,
       {"4/8", "4/16", "4/32 doorbell 0500000000000000"}},
      {"the doorbell name on a HOB of 24 bytes: not found, the next HOB untouched",
       SeedHob(doorbell + "\nlength = 24") + SeedHob("type = 3\nlength = 8"),
       false,
       {"4/24 doorbell ", "3/8", "4/32 doorbell 0000000000000000"}},
      {"a short doorbell HOB before a whole one: the first of the name counts",
       SeedHob(doorbell + "\nlength = 24") + SeedHob(doorbell + "\nlength = 32"),
       false,
       {"4/24 doorbell ", "4/32 doorbell 0000000000000000", "4/32 doorbell 0000000000000000"}},
      {"an older doorbell HOB: filled, the new one keeps zeros",
       SeedHob(doorbell + "\ndata = \"ffffffffffffffff\""),
       true,
       {"4/32 doorbell 0500000000000000", "4/32 doorbell 0000000000000000"}},
      {"an older doorbell HOB longer than 0x20: filled, the bytes past the data kept",
       SeedHob(doorbell + "\ndata = \"ffffffffffffffff0102030405060708\""),
       true,
       {"4/40 doorbell 05000000000000000102030405060708", "4/32 doorbell 0000000000000000"}},
  };
  for (const Case &c : cases) {
    Platform p;
    p.more = c.hobs;
    Trace t = RunOnBothTargets(p.toml() + Call(0, 5, 0));
    std::vector<std::string> steps = Steps(CallEvents(t, 0));
    EXPECT_EQ(Only(steps, "w32 DB_"),
              c.exchange
                  ? (std::vector<std::string>{"w32 DB_DATA_HI=00000000", "w32 DB_DATA_LO=00000005",
                                              "w32 DB_COMMAND=00000003"})
                  : std::vector<std::string>{})
        << c.what;
    // The ready poll reads DB_STATUS after the search only when a HOB was found.
    EXPECT_EQ(Count(steps, "r32 DB_STATUS"), c.exchange ? 2u : 1u) << c.what;
    EXPECT_EQ(Count(steps, "w32 CP_HOST_MESSAGE=10000000"), 1u) << c.what;
    EXPECT_EQ(RetValue(t, 0), "EFI_SUCCESS") << c.what;
    std::vector<std::string> afterward;
    Json hobs = HobList(t);
    for (size_t i = 1; i < hobs.size(); ++i) {
      afterward.push_back(Summary(hobs[i]));
    }
    EXPECT_EQ(Summary(hobs[0]), "1/56") << c.what;
    EXPECT_EQ(afterward, c.afterward) << c.what;
  }
}

TEST(NotifyMemoryReadyScenarios, BootPerPinGpio) {
  Trace t = RunFile("boot-per-pin-gpio.toml");
  EXPECT_EQ(RetValue(t, 0), 5);
  EXPECT_EQ(Events(t, "ret")[2]["flag"], 0);
  std::vector<std::string> steps = Steps(CallEvents(t, 2));
  EXPECT_EQ(Only(steps, "w32 "),
            (std::vector<std::string>{"w32 DB_DATA_HI=00000000", "w32 DB_DATA_LO=00001234",
                                      "w32 DB_COMMAND=00000003", "w32 DB_CONTROL=00000000",
                                      "w32 CP_HOST_MESSAGE=10000800"}));
  EXPECT_EQ(Count(steps, "Stall 140"), 4u);
  EXPECT_EQ(Count(steps, "Stall 1000"), 3u);
  EXPECT_EQ(RetValue(t, 2), "EFI_SUCCESS");
  EXPECT_EQ(HobList(t)[1]["data"], "3412000000000000");
  EXPECT_EQ(Events(t, "end")[0]["reason"], "done");
}

TEST(NotifyMemoryReadyScenarios, DoorbellDisabled) {
  Trace t = RunFile("memory-ready-doorbell-disabled.toml");
  std::vector<std::string> steps = Steps(CallEvents(t, 0));
  EXPECT_EQ(Only(steps, "DB_"), std::vector<std::string>{"r32 DB_STATUS"});
  EXPECT_EQ(Count(steps, "w32 CP_HOST_MESSAGE=10000800"), 1u);
  EXPECT_EQ(Count(steps, "CreateHob"), 0u);
  EXPECT_EQ(HobList(t).size(), 1u);
  EXPECT_EQ(RetValue(t, 0), "EFI_SUCCESS");
}

TEST(NotifyMemoryReadyScenarios, ShortDoorbellHobCountsAsNotFound) {
  Trace t = RunFile("memory-ready-short-doorbell-hob.toml");
  std::vector<std::string> steps = Steps(CallEvents(t, 0));
  EXPECT_EQ(Only(steps, "DB_"), std::vector<std::string>{"r32 DB_STATUS"});
  EXPECT_EQ(Count(steps, "w32 CP_HOST_MESSAGE=10000000"), 1u);
  std::vector<std::string> hobs;
  for (const Json &h : HobList(t)) {
    hobs.push_back(Summary(h));
  }
  EXPECT_EQ(hobs, (std::vector<std::string>{"1/56", "4/24 doorbell ", "3/16",
                                            "4/32 doorbell 0000000000000000"}));
}

TEST(NotifyMemoryReadyScenarios, ForeignHobsAreSteppedOver) {
  Trace t = RunFile("memory-ready-foreign-hobs.toml");
  EXPECT_EQ(Only(Steps(CallEvents(t, 0)), "w32 DB_"),
            (std::vector<std::string>{"w32 DB_DATA_HI=00000000", "w32 DB_DATA_LO=00001234",
                                      "w32 DB_COMMAND=00000003", "w32 DB_CONTROL=00000000"}));
  Json hobs = HobList(t);
  ASSERT_EQ(hobs.size(), 8u);
  EXPECT_EQ(Summary(hobs[7]), "4/32 doorbell 3412000000000000");
}

TEST(NotifyMemoryReadyScenarios, ColdReset) {
  Trace t = RunFile("memory-ready-cold-reset.toml");
  std::vector<std::string> steps = Steps(CallEvents(t, 0));
  EXPECT_EQ(Count(steps, "w32 CP_HOST_MESSAGE=12000000"), 1u);
  EXPECT_EQ(Count(steps, "Stall 1000"), 2u);
  EXPECT_EQ(From(steps, "NotifyResetType 2"),
            (std::vector<std::string>{"NotifyResetType 2", "PrepareForReset", "w8 RESET_CONTROL=0E",
                                      "reset cold"}));
  EXPECT_EQ(Events(t, "end")[0]["reason"], "reset");
}

} // namespace
} // namespace cpboot_test
