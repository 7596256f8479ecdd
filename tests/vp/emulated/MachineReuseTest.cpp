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
#include "harness/MinimalPe.h"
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

// The shipped image with its code section made writable and long enough to run into the data
// section: writable sections that overlap, as a hostile image may have them.
std::vector<uint8_t> OverlappingWritableSections() {
  std::FILE *f = std::fopen(ImagePath().c_str(), "rb");
  EXPECT_NE(f, nullptr);
  std::vector<uint8_t> image(1 << 16);
  image.resize(std::fread(image.data(), 1, image.size(), f));
  std::fclose(f);
  auto le = [&](size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      v |= uint32_t{image.at(at + i)} << (8 * i);
    }
    return v;
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) {
      image.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
  };
  const size_t pe = le(0x3C, 4);
  const size_t table = pe + 24 + le(pe + 20, 2);
  const size_t text = table;      // the first section: .text
  const size_t data = table + 40; // the second: .data, right after it
  EXPECT_EQ(image.at(text + 1), 't');
  EXPECT_NE(le(data + 36, 4) & 0x80000000u, 0u) << "the data section is writable";
  put32(text + 36, le(text + 36, 4) | 0x80000000u);            // writable
  put32(text + 8, le(data + 12, 4) - le(text + 12, 4) + 0x21); // VirtualSize past .data's start
  return image;
}

// The machine is kept only when every byte outside the writable sections is as loaded. With
// writable sections that overlap, that check must stay within the image; the next target, which
// takes the kept machine, sees the image as loaded.
TEST(MachineReuse, WritableSectionsThatOverlapAreCheckedWithinTheImage) {
  const std::string path = WriteTempFile("overlapping.efi", OverlappingWritableSections());
  const vp::Scenario s = vp::ParseScenarioText("", "test.toml");
  std::vector<uint8_t> first;
  for (int round = 0; round < 2; ++round) {
    auto t = vp::MakeEmulatedTarget(s, path, vp::EmulatedOptions{});
    std::vector<uint8_t> now(t->image().sizeOfImage());
    t->memory().read(vp::emulated::kImageBase, now.data(), now.size());
    if (round == 0) {
      first = now;
    } else {
      EXPECT_TRUE(now == first);
    }
  }
  std::filesystem::remove(path);
}

} // namespace
} // namespace cpboot_test
