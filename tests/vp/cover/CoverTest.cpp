// cover's pieces: the line map's reader refuses what is malformed, the hook counts executions and
// the outcomes of conditional jumps, and over the project's scenarios the shipped image's every
// executed jump has exactly one outcome seen per execution.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Errors.h"
#include "cover/CodeCoverage.h"
#include "cover/LcovWriter.h"
#include "cover/LineMap.h"
#include "emulated/EmulatedTarget.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"

namespace {

using vp::cover::CodeCoverage;
using vp::cover::LineMap;

const std::string kLinesPath =
    (std::filesystem::path(CPBOOT_IMAGE_PATH).parent_path() / "CoprocessorBootPei.lines").string();

class NoCpu : public vp::DebugCpu {
public:
  void readReg(vp::CpuReg, uint8_t *) override {}
  bool writeReg(vp::CpuReg, const uint8_t *) override { return false; }
  bool readMemory(uint64_t, uint8_t *, size_t) override { return false; }
  bool writeMemory(uint64_t, const uint8_t *, size_t) override { return false; }
  uint32_t imageBias() override { return 0; }
};

std::string WriteTemp(const std::string &text) {
  // One file per test: ctest runs the tests of this program side by side.
  const std::string path = testing::TempDir() + "cover-" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".lines";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

const std::string kHead =
    "cpboot-lines 1\ncode 16 " + std::string(64, 'a') + "\nfile 0 /src/a.cpp\nfn 0 F\n";

TEST(LineMapTest, ReadsAWellFormedMap) {
  const LineMap map = vp::cover::ReadLineMap(WriteTemp(kHead + "at 0 0:3:0:e\nat 2 0:4:0 0:9:0\n"));
  ASSERT_EQ(map.rows.size(), 2u);
  EXPECT_EQ(map.codeSize, 16u);
  EXPECT_TRUE(map.rows[0].frames[0].entry);
  EXPECT_EQ(map.rows[1].offset, 2u);
  EXPECT_EQ(map.rows[1].frames.size(), 2u);
  EXPECT_EQ(map.rows[1].frames[1].line, 9u);
}

TEST(LineMapTest, RefusesMalformedMaps) {
  struct Case {
    std::string text;
    int line; // of the error, 0 for the whole file
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"cpboot-lines 2\n", 1},
      {kHead, 0},                              // no instruction
      {"cpboot-lines 1\nat 0 0:1:0\n", 2},     // before the code record
      {kHead + "at 10 0:1:0\n", 5},            // offset 16 is past the code
      {kHead + "at 2 0:1:0\nat 2 0:1:0\n", 6}, // offsets out of order
      {kHead + "at 0 1:1:0\n", 5},             // no file 1
      {kHead + "at 0 0:1:1\n", 5},             // no function 1
      {kHead + "at 0 0:0:0\n", 5},             // line 0
      {kHead + "at 0 0:x:0\n", 5},
      {kHead + "at 0 0:1\n", 5},
      {kHead + "at 0\n", 5}, // no place
      {kHead + "at -1 0:1:0\n", 5},
      {kHead + "file 5 /src/b.cpp\n", 5}, // index out of order
      {kHead + "fn 1\n", 5},              // no name
      {kHead + "code 16 " + std::string(64, 'a') + "\n", 5},
      {"cpboot-lines 1\ncode 16 abc\n", 2},
      {kHead + "line 0\n", 5},
  };
  for (const Case &c : cases) {
    const std::string path = WriteTemp(c.text);
    try {
      vp::cover::ReadLineMap(path);
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const vp::InputError &e) {
      EXPECT_EQ(e.line(), c.line) << c.text << e.describe();
    }
  }
}

TEST(CodeCoverageTest, CountsInstructionsAndJumpOutcomes) {
  // 0: je 4; 2: nop; 3: nop; 4: ret
  const std::vector<uint8_t> code = {0x74, 0x02, 0x90, 0x90, 0xC3};
  CodeCoverage cov(code, {0, 2, 3, 4});
  NoCpu cpu;
  cov.setCodeStart(0x1000);
  for (uint32_t eip : {0x1000, 0x1004, 0x1000, 0x1002, 0x1003, 0x1004}) {
    cov.beforeInstruction(cpu, eip);
  }
  cov.beforeInstruction(cpu, 0x1000);
  cov.afterReturn(cpu, 0); // the call ended: no outcome of that jump
  cov.beforeInstruction(cpu, 0x1004);
  cov.beforeInstruction(cpu, 0x9000); // outside the code: not counted
  const vp::cover::BranchCount *b = cov.branchAt(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->target, 4u);
  EXPECT_EQ(b->fallThrough, 2u);
  EXPECT_EQ(b->taken, 1u);
  EXPECT_EQ(b->notTaken, 1u);
  EXPECT_EQ(cov.executions(0), 3u);
  EXPECT_EQ(cov.executions(4), 3u);
  EXPECT_EQ(cov.executions(2), 1u);
  EXPECT_EQ(cov.branchAt(2), nullptr);
}

TEST(CodeCoverageTest, TracefileCountsEachJumpTwiceAndMarksOnesNeverRun) {
  // The jump at 5 lies in code of no particular line: placed at line 7, which it does not count
  // for.
  const LineMap map = vp::cover::ReadLineMap(WriteTemp(
      kHead + "at 0 0:3:0:e\nat 2 0:4:0\nat 3 0:5:0\nat 4 0:7:0\nnl 5 0:7:0\nat 7 0:8:0\n"));
  // 0: je 4; 2: nop; 3: nop; 4: ret; 5: jne 0; 7: jne 0 (never runs)
  const std::vector<uint8_t> code = {0x74, 0x02, 0x90, 0x90, 0xC3, 0x75, 0xF9, 0x75, 0xF7};
  std::vector<uint8_t> padded = code;
  padded.resize(16, 0x90);
  CodeCoverage cov(padded, {0, 2, 3, 4, 5, 7});
  NoCpu cpu;
  for (uint32_t eip : {0, 4, 5, 0}) {
    cov.beforeInstruction(cpu, eip);
  }
  const std::string info = vp::cover::LcovTracefile(map, cov, "t");
  EXPECT_NE(info.find("SF:/src/a.cpp\nFN:3,F\nFNDA:2,F\nFNF:1\nFNH:1\n"), std::string::npos)
      << info;
  EXPECT_NE(
      info.find(
          "BRDA:3,0,0,1\nBRDA:3,0,1,0\nBRDA:7,0,0,1\nBRDA:7,0,1,0\nBRDA:8,0,0,-\nBRDA:8,0,1,-\n"
          "BRF:6\nBRH:2\n"),
      std::string::npos)
      << info;
  EXPECT_NE(info.find("DA:3,2\nDA:4,0\nDA:5,0\nDA:7,1\nDA:8,0\nLF:5\nLH:2\nend_of_record\n"),
            std::string::npos)
      << info;
}

// The shipped image over the project's scenarios: every execution of a conditional jump is
// followed by its target or by the next instruction, and the hook sees which.
TEST(CodeCoverageTest, EveryJumpOfTheImageHasOneOutcomePerExecution) {
  const LineMap map = vp::cover::ReadLineMap(kLinesPath);
  std::ifstream in(CPBOOT_IMAGE_PATH, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  const vp::PeImage image = vp::PeImage::parse(file, CPBOOT_IMAGE_PATH, 0);
  std::vector<uint8_t> code;
  for (const vp::PeSection &s : image.sections()) {
    if (s.executable()) {
      code.assign(file.begin() + s.rawOffset, file.begin() + s.rawOffset + map.codeSize);
    }
  }
  ASSERT_EQ(code.size(), map.codeSize);
  std::vector<uint32_t> offsets;
  for (const vp::cover::LineRow &row : map.rows) {
    offsets.push_back(row.offset);
  }
  CodeCoverage cov(code, offsets);
  for (const auto &entry :
       std::filesystem::directory_iterator(std::string(CPBOOT_SOURCE_DIR) + "/scenarios")) {
    if (entry.path().extension() != ".toml") {
      continue;
    }
    const vp::Scenario scenario = vp::ParseScenarioFile(entry.path().string());
    vp::RunOptions options;
    options.target = vp::TargetKind::Emulated;
    options.imagePath = CPBOOT_IMAGE_PATH;
    options.debug = &cov;
    vp::ScenarioRun run(scenario, options);
    const vp::PeImage &loaded = dynamic_cast<vp::EmulatedTarget &>(run.target()).image();
    for (const vp::PeSection &s : loaded.sections()) {
      if (s.executable()) {
        cov.setCodeStart(loaded.loadAddress() + s.rva);
      }
    }
    run.run();
  }
  size_t jumps = 0;
  size_t ran = 0;
  for (uint32_t off : offsets) {
    if (const vp::cover::BranchCount *b = cov.branchAt(off)) {
      ++jumps;
      ran += cov.executions(off) != 0 ? 1 : 0;
      EXPECT_EQ(b->taken + b->notTaken, cov.executions(off)) << "jump at +0x" << std::hex << off;
    }
  }
  EXPECT_GT(jumps, 10u);
  EXPECT_GT(ran, jumps / 2);
}

} // namespace
