// WaitForCoprocessorReady: the stand-aside test, the wait and its limit.
#include <gtest/gtest.h>

#include "harness/ScenarioHarness.h"

namespace cpboot_test {
namespace {

// Each test describes the registers and the call as scenario text, runs it on both targets, then
// checks the return value against the recorded steps. Offset 0x40 holds one fixed status, while
// offset 0x44 yields its listed values read by read, the last one repeating, so "[0]" is never
// ready. `extra` goes in ahead of the call.
std::string Scenario(const std::string &status, const std::string &readinessReads,
                     const std::string &extra = "") {
  return "[[reg]]\npci = \"0:22.0\"\noffset = 0x40\nvalue = " + status +
         "\n[[reg]]\npci = \"0:22.0\"\noffset = 0x44\nreads = " + readinessReads + "\n" + extra +
         "[[call]]\nfn = \"WaitForCoprocessorReady\"\nthis = \"null\"\n";
}

size_t Count(const std::vector<std::string> &steps, const std::string &step) {
  return static_cast<size_t>(std::count(steps.begin(), steps.end(), step));
}

TEST(WaitForCoprocessorReady, StandsAsideWithoutLookupOrWait) {
  // CP_STATUS values: bits 19:16 = 2, or any of bits 15:12.
  // Bits 19:16 = 2 with bits outside 15:12 set still stand aside.
  for (const char *status : {"0x20000", "0x1000", "0x31000", "0xF000", "0x20004", "0x10020000"}) {
    // Readiness stays 0, so a full wait would return 0 too; only the exact step list below tells
    // standing aside from timing out.
    Trace t = RunOnBothTargets(Scenario(status, "[0]"));
    EXPECT_EQ(RetValue(t, 0), 0) << status;
    EXPECT_EQ(
        Steps(CallEvents(t, 0)),
        (std::vector<std::string>{"cli", "w32 PCI_CONFIG_ADDRESS=80000060", "r32 PCI_CONFIG_DATA",
                                  "cli", "r32 CP_READINESS", "r32 CP_STATUS"}))
        << status;
  }
}

TEST(WaitForCoprocessorReady, OtherStatusValuesLetTheWaitRun) {
  // Bits 19:16 are 3, 1 and 0xF here, and bits 15:12 are clear in each.
  for (const char *status : {"0x30000", "0x10000", "0xF0F0FFF"}) {
    Trace t = RunOnBothTargets(Scenario(status, "[0, 0x10005]"));
    EXPECT_EQ(RetValue(t, 0), 5) << status;
    EXPECT_EQ(StallCount(CallEvents(t, 0)), 1u) << status;
  }
}

TEST(WaitForCoprocessorReady, ReturnsBits5To0OnlyAndNeedsNoStallWhenReadyAtOnce) {
  struct Case {
    const char *reads;
    // Bit 16 marks ready and the mask is 0x3F: 0x1002A gives 0x2A = 42. With 0x10000 the result is
    // 0 although ready, so 0 alone does not mean a timeout.
    int result;
  } cases[] = {{"[0x1002A]", 42}, {"[0x1FFFF]", 63}, {"[0xFFFFFFFF]", 63}, {"[0x10000]", 0}};
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(Scenario("0", c.reads));
    EXPECT_EQ(RetValue(t, 0), c.result) << c.reads;
    EXPECT_EQ(StallCount(CallEvents(t, 0)), 0u) << c.reads;
  }
}

TEST(WaitForCoprocessorReady, LimitIsDecidedByTheCountOfWaits) {
  struct Case {
    const char *reads;
    int result;
    size_t stalls;
    uint64_t endUs;
  } cases[] = {
      {"[{ value = 0, count = 4999 }, 0x10015]", 0x15, 4999, 4999000}, // after the 4999th wait
      {"[{ value = 0, count = 5000 }, 0x10015]", 0, 5000, 5000000},    // after the 5000th: 0
      {"[0]", 0, 5000, 5000000},                                       // never ready
  };
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(Scenario("0", c.reads));
    std::vector<Json> events = CallEvents(t, 0);
    std::vector<std::string> steps = Steps(events);
    EXPECT_EQ(RetValue(t, 0), c.result) << c.reads;
    EXPECT_EQ(StallCount(events), c.stalls) << c.reads;
    EXPECT_EQ(Count(steps, "Stall 1000"), c.stalls) << c.reads;
    // One read comes before the first Stall and one after each. With 5000 zeros the 5001st read
    // does see 0x10015, yet the result is 0 because the 5000 waits are used up.
    EXPECT_EQ(Count(steps, "r32 CP_READINESS"), c.stalls + 1) << c.reads;
    EXPECT_EQ(Events(t, "ret")[1]["t_us"], c.endUs) << c.reads;
  }
}

// Without a Stall PPI the service cannot wait: it returns 0 after its first reads unless the
// co-processor was ready at once.
TEST(WaitForCoprocessorReady, WithoutStallPpiNoWaitIsMade) {
  // A second read would return 7, so the 0 shows that polling ended after the first.
  Trace t = RunOnBothTargets(Scenario("0", "[0, 0x10007]", "[ppi]\nstall = false\n"));
  EXPECT_EQ(RetValue(t, 0), 0);
  EXPECT_EQ(Count(Steps(CallEvents(t, 0)), "r32 CP_READINESS"), 1u);
  EXPECT_EQ(StallCount(CallEvents(t, 0)), 0u);

  Trace ready = RunOnBothTargets(Scenario("0", "[0x10007]", "[ppi]\nstall = false\n"));
  EXPECT_EQ(RetValue(ready, 0), 7);
}

} // namespace
} // namespace cpboot_test
