// Configuration addressing: finding the ECAM base, caching it, the interrupt state around the
// port pair, and the register primitives that the services build on.
#include <gtest/gtest.h>

#include "harness/ScenarioHarness.h"
#include "hw/Interrupts.h"
#include "hw/Mmio.h"
#include "hw/PcieConfig.h"
#include "hw/PortIo.h"
#include "scenario/ScenarioParser.h"

namespace cpboot_test {
namespace {

// Checks how the ECAM base is looked up, cached and turned into register addresses, and which port
// and memory accesses the primitives make. The early tests build a scenario text that calls the
// readiness service twice, run it on both targets and compare the traces: call 0 shows the lookup,
// call 1 whether the cache was used. The fixture tests call the primitives directly against one
// virtual platform, and each starts with an empty cache.
std::string TwoReadinessCalls(const char *hbEcamBase, bool interrupts) {
  return std::string("[platform]\nhb_ecam_base = ") + hbEcamBase +
         "\ninterrupts_enabled = " + (interrupts ? "true" : "false") +
         "\n[[reg]]\npci = \"0:22.0\"\noffset = 0x44\nvalue = 0x10000\n"
         "[[call]]\nfn = \"WaitForCoprocessorReady\"\n[[call]]\nfn = \"WaitForCoprocessorReady\"\n";
}

// The base lookup goes through I/O ports, so the first memory event of a call is the readiness
// read itself. A call with no memory access gives 0, which matches none of the expected addresses.
uint64_t FirstReadinessAddress(const std::vector<Json> &events) {
  for (const Json &e : events) {
    if (e["ev"] == "mem") {
      return e["addr"];
    }
  }
  return 0;
}

// The address is (register & 0xFC000000) + (22 << 15) + 0x44. For 0xEC000001 that is 0xEC000000 +
// 0xB0000 + 0x44 = 0xEC0B0044.
TEST(PcieConfig, BaseIsBits31To26OfTheHostBridgeRegister) {
  struct Case {
    const char *hbEcamBase;
    uint64_t readinessAddress;
  } cases[] = {
      {"0xE0000000", 0xE00B0044}, // plain
      {"0xEC000001", 0xEC0B0044}, // bits 27:26 kept, bits 25:0 dropped: 64 MiB granularity
      {"0xFFFFFFFF", 0xFC0B0044}, // all ones: the highest base
      {"0x03FFFFFF", 0x000B0044}, // bits 31:26 clear: base 0, used as it is
  };
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(TwoReadinessCalls(c.hbEcamBase, false));
    EXPECT_EQ(FirstReadinessAddress(CallEvents(t, 0)), c.readinessAddress) << c.hbEcamBase;
  }
}

// Zero in the cache means no base has been found yet, so a real base of 0 works but costs a new
// lookup in each call.
TEST(PcieConfig, FoundBaseIsCachedButBaseZeroIsLookedUpAgain) {
  // The first cli guards the port pair and the last one is the restore, since interrupts are off
  // in these scenarios. 80000060 is the enable bit plus register 0x60 of device 0:0.0.
  std::vector<std::string> lookup = {"cli", "w32 PCI_CONFIG_ADDRESS=80000060",
                                     "r32 PCI_CONFIG_DATA", "cli"};
  Trace t = RunOnBothTargets(TwoReadinessCalls("0xE0000000", false));
  std::vector<std::string> first = Steps(CallEvents(t, 0));
  std::vector<std::string> second = Steps(CallEvents(t, 1));
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 4), lookup);
  EXPECT_EQ(second.front(), "r32 CP_READINESS");

  Trace zero = RunOnBothTargets(TwoReadinessCalls("0x03FFFFFF", false));
  std::vector<std::string> again = Steps(CallEvents(zero, 1));
  EXPECT_EQ(std::vector<std::string>(again.begin(), again.begin() + 4), lookup);
}

TEST(PcieConfig, InterruptsAreDisabledOnlyAroundThePortPair) {
  Trace on = RunOnBothTargets(TwoReadinessCalls("0xE0000000", true));
  std::vector<std::string> steps = Steps(CallEvents(on, 0));
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 5),
            (std::vector<std::string>{"cli", "w32 PCI_CONFIG_ADDRESS=80000060",
                                      "r32 PCI_CONFIG_DATA", "sti", "r32 CP_READINESS"}));
  // Disabled on entry: the restore is an explicit cli, and nothing enables them.
  Trace off = RunOnBothTargets(TwoReadinessCalls("0xE0000000", false));
  // The count covers both calls: one cli to disable and one to restore in the first, none in the
  // second, which uses the cached base.
  EXPECT_EQ(Events(off, "cpu").size(), 2u);
  for (const Json &e : Events(off, "cpu")) {
    EXPECT_EQ(e["op"], "cli");
  }
}

// The primitives called directly on the host build, with the virtual platform behind them.
class Primitives : public ::testing::Test {
protected:
  void SetUp() override {
    scenario_ = vp::ParseScenarioText("[platform]\nhb_ecam_base = 0xE0000000\n", "primitives.toml");
    run_ = std::make_unique<vp::ScenarioRun>(scenario_, vp::RunOptions{});
    // The cache is a global that outlives a test; a base left in it would hide the lookup from the
    // next one.
    EcamBaseCache = 0;
  }
  std::vector<std::string> steps() const { return Steps(run_->trace().events()); }
  vp::Scenario scenario_;
  std::unique_ptr<vp::ScenarioRun> run_;
};

TEST_F(Primitives, MemWrite64StoresTheUpperHalfFirst) {
  MemWrite64(0xFED70080, 0x1122334455667788ull);
  EXPECT_EQ(steps(),
            (std::vector<std::string>{"w32 DB_DATA_HI=11223344", "w32 DB_DATA_LO=55667788"}));
}

TEST_F(Primitives, ReadModifyWritesAreOneReadAndOneWrite) {
  PortWrite32(0x800, 0x0F);
  // 0x0F | 0x0F leaves 0x0F, yet the write must still appear in the trace. The next line gives
  // 0x0F & 0x03 = 0x03.
  PortOr32(0x800, 0x0F); // unchanged value: still written
  PortAnd32(0x800, 0x03);
  MemAndThenOr32(0xFED70040, 0, 0xABCD);
  EXPECT_EQ(steps(), (std::vector<std::string>{"w32 0800=0000000F", "r32 0800", "w32 0800=0000000F",
                                               "r32 0800", "w32 0800=00000003", "r32 DB_CONTROL",
                                               "w32 DB_CONTROL=0000ABCD"}));
  // Comes after the step comparison, so this write is not part of the expected list.
  EXPECT_EQ(PortWrite8(0x80, 0x5A), 0x5A);
}

TEST_F(Primitives, InterruptStateSaveAndRestore) {
  // Starting enabled makes the restore of state 0 prove that it disables. Each later check depends
  // on the flag left by the one before it.
  run_->target().setInterruptFlag(true);
  EXPECT_EQ(RestoreInterruptState(0), 0);
  EXPECT_FALSE(AreInterruptsEnabled());
  EXPECT_EQ(DisableInterruptsSaveState(), FALSE); // already disabled: reports 0, stays disabled
  EXPECT_FALSE(AreInterruptsEnabled());
  EXPECT_EQ(RestoreInterruptState(7), 7); // any nonzero state enables and is returned
  EXPECT_TRUE(AreInterruptsEnabled());
  EXPECT_EQ(DisableInterruptsSaveState(), TRUE);
  EXPECT_FALSE(AreInterruptsEnabled());
}

TEST_F(Primitives, AddressesAreUnmaskedSumsOverTheBase) {
  EXPECT_EQ(PcieConfigAddress(0, 0, 0), 0xE0000000u);
  EXPECT_EQ(PcieConfigAddress(0, 22, 0), 0xE00B0000u);
  EXPECT_EQ(PcieConfigAddress(0, 31, 0), 0xE00F8000u);
  // Device 32 is 32 << 15 = 0x100000, the same as bus 1; likewise function 8 is 8 << 12 = 0x8000,
  // the same as device 1. Out-of-range numbers carry into the next field.
  EXPECT_EQ(PcieConfigAddress(0, 32, 0), PcieConfigAddress(1, 0, 0));
  EXPECT_EQ(PcieConfigAddress(0, 0, 8), PcieConfigAddress(0, 1, 0));
  EXPECT_EQ(EcamBaseCache, 0xE0000000u);
}

} // namespace
} // namespace cpboot_test
