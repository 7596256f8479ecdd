// Every scenario file of the project (scenarios/, the longest roads of bench/, and the valid
// files of tests/scenarios/), run on both targets and with both forms of the image: the host
// build, the PE32 image and the TE image give traces identical event for event. Scenarios
// that put the image's data in flash run on the emulated target alone (both images).
#include <filesystem>

#include <gtest/gtest.h>

#include "harness/ScenarioHarness.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"

namespace cpboot_test {
namespace {

Trace RunOn(const vp::Scenario &s, vp::TargetKind target, const std::string &image = ImagePath()) {
  return vp::RunScenario(s, vp::RunOptions{target, image});
}

// The first event at which two traces differ, as a failure naming both.
void ExpectSameTrace(const Trace &expected, const Trace &actual, const char *expectedName,
                     const char *actualName) {
  const auto &a = expected.events();
  const auto &b = actual.events();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    ++i;
  }
  if (i < a.size() || i < b.size()) {
    ADD_FAILURE() << "traces differ at event " << i << "\n  " << expectedName << ": "
                  << (i < a.size() ? a[i].dump() : "(end)") << "\n  " << actualName << ": "
                  << (i < b.size() ? b[i].dump() : "(end)");
  }
}

TEST(Differential, EveryScenarioFileGivesTheSameTraceOnBothTargets) {
  const std::vector<std::string> files = ProjectScenarioFiles();
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    const vp::Scenario s = vp::ParseScenarioFile(file);
    const Trace emulated = RunOn(s, vp::TargetKind::Emulated);
    ASSERT_FALSE(emulated.events().empty());
    EXPECT_EQ(emulated.events().back()["ev"], "end");
    ExpectSameTrace(emulated, RunOn(s, vp::TargetKind::Emulated, TeImagePath()), "PE32", "TE");
    if (!s.platform.dataWritable) {
      continue;
    }
    ExpectSameTrace(RunOn(s, vp::TargetKind::Native), emulated, "native", "PE32");
  }
  if (files.empty()) {
    GTEST_SKIP() << "no scenario files under scenarios, bench or tests/scenarios";
  }
}

} // namespace
} // namespace cpboot_test
