// Chipset family by the LPC bridge's device ID.
#include <gtest/gtest.h>

#include "harness/ScenarioHarness.h"
#include "hw/ChipsetFamily.h"
#include "hw/PcieConfig.h"
#include "scenario/ScenarioParser.h"

namespace cpboot_test {
namespace {

CHIPSET_FAMILY FamilyOf(const std::string &platform) {
  vp::Scenario s = vp::ParseScenarioText(platform, "family.toml");
  vp::ScenarioRun run(s, vp::RunOptions{});
  EcamBaseCache = 0;
  return GetChipsetFamily();
}

TEST(ChipsetFamily, BoundariesOfEveryRange) {
  struct Case {
    uint16_t id;
    CHIPSET_FAMILY family;
  } cases[] = {
      // The banked stretch 0x8C41..0x8C5C, taken by its mask, not whole.
      {0x8C40, 3},
      {0x8C41, 1},
      {0x8C42, 1},
      {0x8C43, 3},
      {0x8C44, 1},
      {0x8C48, 3},
      {0x8C4F, 1},
      {0x8C51, 3},
      {0x8C5B, 3},
      {0x8C5C, 1},
      {0x8C5D, 3},
      // The banked range 0x8CC1..0x8CC6.
      {0x8CC0, 3},
      {0x8CC1, 1},
      {0x8CC6, 1},
      {0x8CC7, 3},
      // The per-pin ranges 0x9C40..0x9C47 and 0x9CC1..0x9CCB.
      {0x9C3F, 3},
      {0x9C40, 2},
      {0x9C47, 2},
      {0x9C48, 3},
      {0x9CC0, 3},
      {0x9CC1, 2},
      {0x9CCB, 2},
      {0x9CCC, 3},
      // An absent function reads all ones.
      {0xFFFF, 3},
      {0x0000, 3},
  };
  for (const Case &c : cases) {
    char platform[64];
    std::snprintf(platform, sizeof platform, "[platform]\nlpc_device_id = 0x%04X\n", c.id);
    EXPECT_EQ(FamilyOf(platform), c.family) << std::hex << c.id;
  }
  EXPECT_EQ(FamilyOf("[platform]\nlpc_device_id = 0x9C40\nabsent = [\"0:31.0\"]\n"), 3u);
}

// Each of the 28 IDs of the banked stretch follows bit (ID - 0x8C41) of 0x08AAEF2B.
TEST(ChipsetFamily, BankedStretchFollowsTheMask) {
  for (uint32_t i = 0; i < 28; ++i) {
    char platform[64];
    std::snprintf(platform, sizeof platform, "[platform]\nlpc_device_id = 0x%04X\n", 0x8C41 + i);
    EXPECT_EQ(FamilyOf(platform), ((0x08AAEF2Bu >> i) & 1) != 0 ? 1u : 3u) << i;
  }
}

TEST(ChipsetFamily, DeviceIdIsReadAgainOnEveryCall) {
  vp::Scenario s = vp::ParseScenarioText(
      "[[reg]]\npci = \"0:31.0\"\noffset = 2\nwidth = 16\nreads = [0x8C41, 0x9C40]\n", "f.toml");
  vp::ScenarioRun run(s, vp::RunOptions{});
  EcamBaseCache = 0;
  EXPECT_EQ(GetChipsetFamily(), ChipsetFamilyBankedGpio);
  EXPECT_EQ(GetChipsetFamily(), ChipsetFamilyPerPinGpio);
  std::vector<std::string> steps = Steps(run.trace().events());
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "r16 LPC_DEVICE_ID"), 2);
  EXPECT_EQ(Events(run.trace(), "mem")[0]["addr"], 0xE00F8002u);
}

} // namespace
} // namespace cpboot_test
