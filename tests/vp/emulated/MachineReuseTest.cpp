// The emulated machine is kept from one run to the next in a process (vp/emulated/Machine.h):
// a run's trace must not depend on the runs before it. Every scenario file runs once in file
// order and once in the reverse order, so that each comes after other runs, of other shapes
// (data in flash, other ECAM windows, resets, faults); the JSON Lines traces must be identical
// byte for byte.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulated/EmulatedTarget.h"
#include "harness/ScenarioHarness.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"
#include "trace/TraceSink.h"

namespace cpboot_test {
namespace {

// The emulated run's trace as `cpboot-vp run --format jsonl` writes it (a fault ends it, as in
// the tool).
std::string JsonlOf(const vp::Scenario &s) {
  char *buf = nullptr;
  size_t size = 0;
  std::FILE *f = open_memstream(&buf, &size);
  EXPECT_NE(f, nullptr);
  {
    std::unique_ptr<vp::TraceSink> sink =
        vp::FindTraceFormat("jsonl")->make(f, vp::FormatOptions{});
    try {
      vp::ScenarioRun run(s, vp::RunOptions{vp::TargetKind::Emulated, ImagePath()}, sink.get());
      run.run();
    } catch (const vp::RunError &e) {
      std::fprintf(f, "run error: %s\n", e.what());
    } catch (const vp::InputError &e) {
      std::fprintf(f, "refused: %s\n", e.describe().c_str());
    }
    sink->onFinish();
  }
  std::fclose(f);
  std::string text(buf, size);
  std::free(buf);
  return text;
}

TEST(MachineReuse, ARunsTraceDoesNotDependOnTheRunsBeforeIt) {
  const std::vector<std::string> files = ProjectScenarioFiles();
  ASSERT_GT(files.size(), 10u);
  std::map<std::string, vp::Scenario> scenarios;
  for (const std::string &file : files) {
    scenarios.emplace(file, vp::ParseScenarioFile(file));
  }
  std::map<std::string, std::string> forward;
  for (const std::string &file : files) {
    forward[file] = JsonlOf(scenarios.at(file));
  }
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    SCOPED_TRACE(*it);
    const std::string again = JsonlOf(scenarios.at(*it));
    EXPECT_FALSE(again.empty());
    EXPECT_TRUE(again == forward.at(*it)) << "after other runs:\n"
                                          << again << "\nafter the ones before it in file order:\n"
                                          << forward.at(*it);
  }
}

// What a target leaves in the machine (RAM, the image's data, MM7, the interrupt flag) is gone
// for the next one, which sees the machine as a new one.
TEST(MachineReuse, TheNextTargetSeesTheMachineAsNew) {
  const vp::Scenario s = vp::ParseScenarioText("", "test.toml");
  constexpr uint32_t kStackTop = vp::emulated::kRamBase + vp::emulated::kRamSize - 4;
  uint32_t dataAt = 0;
  uint32_t dataBefore = 0;
  {
    auto first = vp::MakeEmulatedTarget(s, ImagePath(), vp::EmulatedOptions{});
    for (const vp::PeSection &sec : first->image().sections()) {
      if (sec.writable()) {
        dataAt = vp::emulated::kImageBase + sec.rva;
      }
    }
    ASSERT_NE(dataAt, 0u);
    dataBefore = first->memory().read32(dataAt);
    first->memory().write32(kStackTop, 0x12345678);
    first->memory().write32(vp::emulated::kRamBase, 0x9ABCDEF0);
    first->setMm7(0x1122334455667788ull);
    first->setInterruptFlag(true);
  }
  auto next = vp::MakeEmulatedTarget(s, ImagePath(), vp::EmulatedOptions{});
  EXPECT_EQ(next->memory().read32(kStackTop), 0u);
  EXPECT_EQ(next->memory().read32(vp::emulated::kRamBase), 0u);
  EXPECT_EQ(next->memory().read32(dataAt), dataBefore);
  EXPECT_EQ(next->mm7(), 0u);
  EXPECT_FALSE(next->interruptFlag());
}

} // namespace
} // namespace cpboot_test
