// The PEI services pointer kept in MM7, and which pointer each call carries.
#include <gtest/gtest.h>

#include "harness/ScenarioHarness.h"
#include "scenario/ScenarioParser.h"

namespace cpboot_test {
namespace {

// A readiness wait of two Stalls, so that both LocatePpi and Stall are called.
const char *kTwoWaits = R"(
[[reg]]
pci = "0:22.0"
offset = 0x44
reads = [0, 0, 0x10001]
)";

// Each service that waits, with two Stalls; the boot-status check then requests a warm reset
// (which does not take effect), so that the reset's lookup is seen too.
TEST(PeiServicesPointer, FoundationCallsCarryTheEntrysPointerAndStallTheCallers) {
  struct Case {
    std::string toml;
    size_t peiCalls; // the entry's InstallPpi included
    Json ret;
  } cases[] = {
      {std::string(kTwoWaits) + "[[call]]\nfn = \"WaitForCoprocessorReady\"\n", 2, 1},
      {"[platform]\nreset_takes_effect = false\n[[reg]]\npci = \"0:22.0\"\noffset = 0x48\n"
       "reads = [0, 0, 0x180]\n[[call]]\nfn = \"CheckCoprocessorBootStatus\"\n",
       3, "EFI_SUCCESS"},
  };
  for (const Case &c : cases) {
    for (const char *caller : {"entry", "other", "null"}) {
      Trace t = RunOnBothTargets(c.toml + "pei_services = \"" + caller + "\"\n");
      std::vector<Json> pei = Events(t, "pei");
      EXPECT_EQ(pei.size(), c.peiCalls) << c.toml << caller;
      for (const Json &e : pei) {
        EXPECT_EQ(e["pei_services"], "entry") << caller << ": " << e.dump();
      }
      std::vector<Json> stalls;
      for (const Json &e : Events(t, "ppi")) {
        if (e["fn"] == "Stall") {
          stalls.push_back(e);
        }
      }
      ASSERT_EQ(stalls.size(), 2u) << c.toml << caller;
      for (const Json &e : stalls) {
        EXPECT_EQ(e["pei_services"], std::string(caller) == "entry" ? "entry" : "caller") << caller;
      }
      EXPECT_EQ(RetValue(t, 0), c.ret) << c.toml << caller;
    }
  }
}

TEST(PeiServicesPointer, LocatePpiOfAnAbsentPpiReportsNotFound) {
  Trace t = RunOnBothTargets(std::string(kTwoWaits) +
                             "[ppi]\nstall = false\n[[call]]\nfn = \"WaitForCoprocessorReady\"\n");
  std::vector<Json> pei = Events(t, "pei");
  ASSERT_EQ(pei.size(), 2u);
  EXPECT_EQ(pei[1]["fn"], "LocatePpi");
  EXPECT_EQ(pei[1]["status"], "EFI_NOT_FOUND");
  EXPECT_EQ(pei[1]["guid"], "1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56");
  EXPECT_EQ(pei[1]["instance"], 0);
}

TEST(PeiServicesPointer, Mm7HoldsThePointerFromTheEntryOn) {
  vp::Scenario s = vp::ParseScenarioText("", "mm7.toml");
  vp::ScenarioRun run(s, vp::RunOptions{});
  run.target().setMm7(0xDEADBEEFDEADBEEFull);
  run.run();
  EXPECT_EQ(run.target().mm7(), run.foundation().entryServices());
}

} // namespace
} // namespace cpboot_test
