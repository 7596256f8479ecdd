// CheckCoprocessorBootStatus: the boot-status wait, the Flag byte and the warm reset on request.
#include <gtest/gtest.h>

#include "harness/ScenarioHarness.h"
#include "scenario/ScenarioParser.h"

namespace cpboot_test {
namespace {

std::string Scenario(const std::string &bootStatusReads, int flag, const std::string &extra = "") {
  return "[platform]\nreset_takes_effect = false\n" + extra +
         "[[reg]]\npci = \"0:22.0\"\noffset = 0x48\nreads = " + bootStatusReads +
         "\n[[call]]\nfn = \"CheckCoprocessorBootStatus\"\nflag = " + std::to_string(flag) + "\n";
}

size_t Count(const std::vector<std::string> &steps, const std::string &step) {
  return static_cast<size_t>(std::count(steps.begin(), steps.end(), step));
}

bool WarmResetRequested(const std::vector<std::string> &steps) {
  return Count(steps, "w8 RESET_CONTROL=06") == 1;
}

TEST(CheckCoprocessorBootStatus, OutcomesOfTheStatusBits) {
  struct Case {
    const char *reads;
    int flagBefore;
    int flagAfter;
    size_t stalls;
    bool reset;
  } cases[] = {
      {"[0x110]", 0, 1, 0, false}, // bits 8 and 4: Flag set, no wait
      {"[0x100]", 0, 0, 0, false}, // bit 8 alone: Flag left as preset
      {"[0x100]", 5, 5, 0, false},
      {"[0x190]", 5, 5, 0, true}, // bits 8, 7 and 4: LPC bit cleared, warm reset, Flag untouched
      {"[0x180]", 0, 0, 0, true},
      {"[0xFFFFFEFF, 0x110]", 0, 1, 1, false}, // everything but bit 8 first: waits for bit 8
      {"[{ value = 0x90, count = 49 }, 0x190]", 0, 0, 49, true},  // after the 49th wait: evaluated
      {"[{ value = 0x90, count = 50 }, 0x190]", 0, 1, 50, false}, // after the 50th: a timeout
      {"[0]", 7, 1, 50, false},                                   // never: 50 waits, then Flag 1
      // All ones is what an absent co-processor function reads: never a reset; as the timeout,
      // without further waits. Any other value with bits 8 and 7 still resets.
      {"[0xFFFFFFFF]", 0, 1, 0, false},
      {"[0, 0, 0xFFFFFFFF, 0x180]", 5, 1, 2, false},
      {"[0xFFFFFFFE]", 0, 0, 0, true},
      {"[0x7FFFFFFF]", 0, 0, 0, true},
      {"[0, 0xFFFFFF7F]", 0, 1, 1, false}, // bit 7 clear: bit 4 sets Flag
  };
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(Scenario(c.reads, c.flagBefore));
    std::vector<Json> events = CallEvents(t, 0);
    std::vector<std::string> steps = Steps(events);
    std::vector<Json> rets = Events(t, "ret");
    ASSERT_EQ(rets.size(), 2u) << c.reads;
    EXPECT_EQ(rets[1]["value"], "EFI_SUCCESS") << c.reads;
    EXPECT_EQ(rets[1]["flag"], c.flagAfter) << c.reads;
    EXPECT_EQ(StallCount(events), c.stalls) << c.reads;
    EXPECT_EQ(Count(steps, "Stall 1000"), c.stalls) << c.reads;
    EXPECT_EQ(Count(steps, "r32 CP_BOOT_STATUS"), c.stalls + 1) << c.reads;
    EXPECT_EQ(WarmResetRequested(steps), c.reset) << c.reads;
    EXPECT_EQ(Count(steps, "r16 LPC_A2"), c.reset ? 1u : 0u) << c.reads;
  }
}

TEST(CheckCoprocessorBootStatus, ReadsTheStatusOnceBeforeTheLookupAndNeverStandsAside) {
  Trace t = RunOnBothTargets(
      Scenario("[0, 0x100]", 0, "[[reg]]\npci = \"0:22.0\"\noffset = 0x40\nvalue = 0x20000\n"));
  std::vector<std::string> steps = Steps(CallEvents(t, 0));
  auto read = std::find(steps.begin(), steps.end(), "r32 CP_BOOT_STATUS");
  ASSERT_NE(read, steps.end());
  EXPECT_EQ(*(read + 1), "LocatePpi EFI_PEI_STALL_PPI");
  EXPECT_EQ(Count(steps, "r32 CP_STATUS"), 0u);
  EXPECT_EQ(RetValue(t, 0), "EFI_SUCCESS");
}

TEST(CheckCoprocessorBootStatus, WarmResetClearsBit7OfLpcA2First) {
  struct Case {
    const char *a2;
    const char *written;
  } cases[] = {
      {"0xFFFF", "w16 LPC_A2=FF7F"}, {"0x0000", "w16 LPC_A2=0000"}, {"0x1280", "w16 LPC_A2=1200"}};
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(
        Scenario("[0x180]", 0,
                 std::string("[[reg]]\npci = \"0:31.0\"\noffset = 0xA2\nwidth = 16\nvalue = ") +
                     c.a2 + "\n"));
    std::vector<std::string> steps = Steps(CallEvents(t, 0));
    auto read = std::find(steps.begin(), steps.end(), "r16 LPC_A2");
    ASSERT_NE(read, steps.end()) << c.a2;
    EXPECT_EQ(*(read + 1), c.written);
    EXPECT_EQ(*(read + 2), "r16 LPC_DEVICE_ID"); // then the reset sequence begins
  }
}

TEST(CheckCoprocessorBootStatus, ResetThatTakesEffectDoesNotReturn) {
  Trace t = RunOnBothTargets("[[reg]]\npci = \"0:22.0\"\noffset = 0x48\nvalue = 0x180\n"
                             "[[call]]\nfn = \"CheckCoprocessorBootStatus\"\n");
  EXPECT_EQ(Events(t, "platform_reset").at(0)["kind"], "warm");
  EXPECT_EQ(Events(t, "ret").size(), 1u);
}

// A NULL Flag: both paths that set the flag store nothing (on the image a store to address 0
// would reach the chipset as a memory write; in the host build it would fault).
TEST(CheckCoprocessorBootStatus, NullFlagReceivesNothing) {
  for (const char *reads : {"[0x110]", "[0]", "[0xFFFFFFFF]"}) {
    for (vp::TargetKind kind : {vp::TargetKind::Native, vp::TargetKind::Emulated}) {
      vp::Scenario s = vp::ParseScenarioText(
          std::string("[[reg]]\npci = \"0:22.0\"\noffset = 0x48\nreads = ") + reads + "\n",
          "null-flag.toml");
      vp::ScenarioRun run(s, vp::RunOptions{kind, ImagePath()});
      run.run();
      vp::ServiceArgs a;
      a.peiServices = run.foundation().entryServices();
      a.self = *run.ppi();
      a.flag = 0;
      run.foundation().setCallerServices(a.peiServices);
      vp::CallResult r =
          run.target().callService(*run.ppi(), vp::ServiceFn::CheckCoprocessorBootStatus, a);
      EXPECT_FALSE(r.reset) << reads;
      EXPECT_EQ(r.value, 0u) << reads; // EFI_SUCCESS
      for (const Json &e : Events(run.trace(), "mem")) {
        EXPECT_NE(e["op"], "w") << reads << ": " << e.dump();
      }
    }
  }
}

// Without a Stall PPI the lookup's failure is the result; with bit 8 clear the service cannot
// wait and ends as at the limit.
TEST(CheckCoprocessorBootStatus, WithoutStallPpiTheLookupStatusIsTheResult) {
  struct Case {
    const char *reads;
    int flagAfter;
    size_t readsDone;
  } cases[] = {{"[0, 0x100]", 1, 1}, {"[0x110]", 1, 1}, {"[0x100]", 0, 1}, {"[0xFFFFFFFF]", 1, 1}};
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(Scenario(c.reads, 0, "[ppi]\nstall = false\n"));
    std::vector<Json> rets = Events(t, "ret");
    ASSERT_EQ(rets.size(), 2u);
    EXPECT_EQ(rets[1]["value"], "EFI_NOT_FOUND") << c.reads;
    EXPECT_EQ(rets[1]["flag"], c.flagAfter) << c.reads;
    EXPECT_EQ(Count(Steps(CallEvents(t, 0)), "r32 CP_BOOT_STATUS"), c.readsDone) << c.reads;
    EXPECT_EQ(StallCount(CallEvents(t, 0)), 0u);
  }
}

} // namespace
} // namespace cpboot_test
