// Images that try to run away or to break the emulator: each ends the run with a RunError that
// says what and where, within the budgets; and interrupt-flag instructions in every form show in
// the trace. The images are made here, with MinimalPe.
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/Budgets.h"
#include "platform/PeiFoundation.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"
#include "support/MinimalPe.h"
#include "support/ScenarioHarness.h"
#include "trace/KnownGuids.h"

namespace cpboot_test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t C = kMinimalPeCode;

Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}
// `body` followed by a short jump back to its start.
Bytes Loop(const Bytes &body) {
  return Cat({body, {0xEB, static_cast<uint8_t>(-static_cast<int>(body.size() + 2))}});
}
// The section: code at its start, `data` at offset 0x100 (after the code when there is none).
Bytes Section(const Bytes &code, const Bytes &data = {}) {
  EXPECT_TRUE(data.empty() || code.size() <= 0x100);
  Bytes s = code;
  s.resize(std::max(code.size(), 0x100 + std::max<size_t>(data.size(), 0x100)), 0);
  std::copy(data.begin(), data.end(), s.begin() + 0x100);
  return s;
}
Bytes GuidBytes(const char *text) {
  const vp::Guid g = vp::Guid::parse(text);
  return Bytes(g.bytes, g.bytes + 16);
}

// A run of `section` as an image; the file is gone once the target has loaded it.
struct ImageRun {
  ImageRun(const std::string &name, const Bytes &section, const std::string &toml = "")
      : scenario(vp::ParseScenarioText(toml, name + ".toml")),
        path(WriteTempFile(name + ".efi", MinimalPe(section))),
        run(scenario, vp::RunOptions{vp::TargetKind::Emulated, path}) {
    std::filesystem::remove(path);
  }
  vp::Scenario scenario;
  std::string path;
  vp::ScenarioRun run;
};

const Bytes kPeiServicesToEsi = {0x8B, 0x74, 0x24, 0x08}; // mov esi, [esp+8]
const Bytes kTableToEax = {0x8B, 0x06};                   // mov eax, [esi]

// LocatePpi(Stall) into a stack slot, then Stall(us) for ever; the GUID at C+0x120.
Bytes StallLoop(uint32_t us) {
  return Section(
      Cat({kPeiServicesToEsi,
           {0x83, 0xEC, 0x04, 0x89, 0xE7, 0x57, 0x6A, 0, 0x6A, 0, 0x68},
           Le32(C + 0x120),
           {0x56},
           kTableToEax,
           {0xFF, 0x50, 0x20, 0x83, 0xC4, 0x14, 0x8B, 0x1F},
           Loop(Cat({{0x68}, Le32(us), {0x53, 0x56, 0xFF, 0x53, 0x04, 0x83, 0xC4, 0x0C}}))}),
      Cat({Bytes(32, 0), GuidBytes(vp::guids::kStallPpi)}));
}

TEST(HostileImage, RunawaysAndUntranslatableCodeEndInRunError) {
  // A descriptor at C+0x100 for the GUID at C+0x120.
  const Bytes unknownGuid = GuidBytes("11111111-2222-3333-4444-555555555555");
  const Bytes installData =
      Cat({Le32(0x80000010), Le32(C + 0x120), Le32(C + 0x140), Bytes(20, 0), unknownGuid});
  struct Case {
    const char *name;
    Bytes section;
    const char *toml;
    const char *message;
  } cases[] = {
      {"stores into flash", Section(Loop(Cat({{0xA3}, Le32(C + 0x800)}))),
       "[platform]\ndata_writable = false\n", "stores into the image in one call"},
      {"InstallPpi",
       Section(Cat({kPeiServicesToEsi, Loop(Cat({{0x68},
                                                 Le32(C + 0x100),
                                                 {0x56},
                                                 kTableToEax,
                                                 {0xFF, 0x50, 0x18, 0x83, 0xC4, 0x08}}))}),
               installData),
       "", "calls into the PEI services and PPIs in one call (the last: InstallPpi)"},
      {"LocatePpi",
       Section(Cat({kPeiServicesToEsi, Loop(Cat({{0x6A, 0, 0x6A, 0, 0x6A, 0, 0x68},
                                                 Le32(C + 0x120),
                                                 {0x56},
                                                 kTableToEax,
                                                 {0xFF, 0x50, 0x20, 0x83, 0xC4, 0x14}}))}),
               installData),
       "", "(the last: LocatePpi)"},
      {"Stall", StallLoop(1000), "", "(the last: Stall)"},
      {"the longest Stall", StallLoop(0xFFFFFFFF), "", "would take the call's virtual time past 24 hours"},
      {"MMIO reads", Section(Loop(Cat({{0xA1}, Le32(0xFED70000)}))), "",
       "bus accesses and interrupt-flag instructions in one call (the last: memory r32 "
       "0xFED70000)"},
      {"port reads", Section(Loop({0xE4, 0x80})), "", "(the last: port r8 0x80)"},
      {"cli", Section(Loop({0xFA})), "", "(the last: cli)"},
      {"stores everywhere", Section(Cat({{0x31, 0xFF}, Loop({0x89, 0x07, 0x83, 0xC7, 0x04})})), "",
       "bus accesses and interrupt-flag instructions in one call"},
      // A far call or jump through a register after a jump, so that it starts a block.
      {"FF /3 register", Section({0xEB, 0x00, 0xFF, 0xD8, 0xC3}), "",
       "a far call or jump through a register (FF /3 or FF /5 with a register operand) at "
       "0xFFF01002"},
      {"FF /5 register behind prefixes", Section({0xEB, 0x00, 0x2E, 0x66, 0xFF, 0xE9, 0xC3}), "",
       "at 0xFFF01002"},
      // C7 /7 is no instruction, yet the translator takes it as a mov and goes on to the FF /5
      // behind the jz.
      {"no instruction, then FF /5",
       Section({0xEB, 0x00, 0xC7, 0xFF, 0, 0, 0, 0, 0x74, 0x00, 0xFF, 0xEF, 0xC3}), "",
       "bytes that decode to no instruction at 0xFFF01002"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ImageRun r(c.name, c.section, c.toml);
    try {
      r.run.run();
      ADD_FAILURE() << "returned";
    } catch (const vp::RunError &e) {
      EXPECT_NE(std::string(e.what()).find("CoprocessorBootPeiEntry: "), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_LE(r.run.trace().events().size(),
              vp::kMaxBusEventsPerCall + vp::kMaxHostCallsPerCall + 1);
  }
}

TEST(HostileImage, PpiDatabaseIsBounded) {
  // InstallPpi of one descriptor for ever: past the database's size it returns
  // EFI_OUT_OF_RESOURCES, and the call budget ends the run.
  const Bytes data = Cat({Le32(0x80000010), Le32(C + 0x120), Le32(C + 0x140), Bytes(20, 0),
                          GuidBytes("11111111-2222-3333-4444-555555555555")});
  ImageRun r("install",
             Section(Cat({kPeiServicesToEsi, Loop(Cat({{0x68},
                                                       Le32(C + 0x100),
                                                       {0x56},
                                                       kTableToEax,
                                                       {0xFF, 0x50, 0x18, 0x83, 0xC4, 0x08}}))}),
                     data));
  EXPECT_THROW(r.run.run(), vp::RunError);
  const std::vector<Json> pei = Events(r.run.trace(), "pei");
  ASSERT_GT(pei.size(), vp::kMaxPpiEntries);
  EXPECT_EQ(pei[vp::kMaxPpiEntries - 4]["status"], "EFI_SUCCESS"); // 3 consumed PPIs before
  EXPECT_EQ(pei.back()["status"], "EFI_OUT_OF_RESOURCES");
}

// Every instruction that clears or sets the interrupt flag is traced: cli and sti with any
// prefix, and popf and iret when they change it. The entry then fails its install, which ends
// the run.
TEST(HostileImage, InterruptFlagInstructionsShowInEveryForm) {
  const Bytes fail = Cat({{0xB8}, Le32(0x80000001), {0xC3}}); // mov eax, EFI_LOAD_ERROR; ret
  const Bytes popfClear = {0x9C, 0x81, 0x24, 0x24, 0xFF, 0xFD, 0xFF, 0xFF, 0x9D};
  const Bytes popfSet = {0x9C, 0x81, 0x0C, 0x24, 0x00, 0x02, 0x00, 0x00, 0x9D};
  struct Case {
    const char *name;
    Bytes code;
    std::vector<std::string> steps;
  } cases[] = {
      {"cs-prefixed sti, operand-size cli", {0x2E, 0xFB, 0x66, 0xFA}, {"sti", "cli"}},
      {"popf that clears, keeps and sets IF",
       Cat({{0xFB}, popfClear, popfClear, popfSet, popfSet}),
       {"sti", "cli popf", "sti popf"}},
      {"popf right before a port access",
       Cat({{0xFB}, popfClear, {0xE4, 0x80}}),
       {"sti", "cli popf", "r8 port 0x80"}},
  };
  // With a hook on every block (the default) and on every instruction (data in flash).
  for (const Case &c : cases) {
    for (const char *toml : {"", "[platform]\ndata_writable = false\n"}) {
      SCOPED_TRACE(std::string(c.name) + (*toml != '\0' ? ", data in flash" : ""));
      ImageRun r("flags", Section(Cat({c.code, fail})), toml);
      r.run.run();
      std::vector<std::string> steps;
      for (const Json &e : r.run.trace().events()) {
        if (e["ev"] == "cpu") {
          steps.push_back(e["op"].get<std::string>() +
                          (e.contains("insn") ? " " + e["insn"].get<std::string>() : ""));
        } else if (e["ev"] == "io") {
          steps.push_back("r8 port 0x80");
        }
      }
      EXPECT_EQ(steps, c.steps);
    }
  }
  // Code that is mostly sti and cli: each is traced once (one hook serves them all).
  Bytes many;
  for (int i = 0; i < 16384; ++i) {
    many.push_back(0xFB);
    many.push_back(0xFA);
  }
  ImageRun r("many", Section(Cat({many, fail})));
  r.run.run();
  EXPECT_EQ(Events(r.run.trace(), "cpu").size(), many.size());
}

} // namespace
} // namespace cpboot_test
