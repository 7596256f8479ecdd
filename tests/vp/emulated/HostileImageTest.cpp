// Images that try to run away or to break the emulator: each ends the run with a RunError that
// says what and where, within the budgets; and interrupt-flag instructions in every form show in
// the trace. The images are made here, with MinimalPe.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "harness/MinimalPe.h"
#include "harness/ScenarioHarness.h"
#include "platform/Budgets.h"
#include "platform/PeiFoundation.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"
#include "trace/KnownGuids.h"

namespace cpboot_test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kC = kMinimalPeCode;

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

// A run of `section` as an image, or of a whole image file; the file is gone once the target has
// loaded it.
struct WholeFile {};
struct ImageRun {
  ImageRun(const std::string &name, const Bytes &section, const std::string &toml = "")
      : ImageRun(WholeFile{}, name, MinimalPe(section), toml) {}
  ImageRun(WholeFile, const std::string &name, const Bytes &file, const std::string &toml)
      : scenario(vp::ParseScenarioText(toml, name + ".toml")),
        path(WriteTempFile(name + ".efi", file)),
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
           Le32(kC + 0x120),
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
      Cat({Le32(0x80000010), Le32(kC + 0x120), Le32(kC + 0x140), Bytes(20, 0), unknownGuid});
  struct Case {
    const char *name;
    Bytes section;
    const char *toml;
    const char *message;
  } cases[] = {
      {"stores into flash", Section(Cat({{0x31, 0xC0}, Loop(Cat({{0xA3}, Le32(kC + 0x800)}))})),
       "[platform]\ndata_writable = false\n", "stores into the image in one call"},
      {"InstallPpi",
       Section(Cat({kPeiServicesToEsi, Loop(Cat({{0x68},
                                                 Le32(kC + 0x100),
                                                 {0x56},
                                                 kTableToEax,
                                                 {0xFF, 0x50, 0x18, 0x83, 0xC4, 0x08}}))}),
               installData),
       "", "calls into the PEI services and PPIs in one call (the last: InstallPpi)"},
      {"LocatePpi",
       Section(Cat({kPeiServicesToEsi, Loop(Cat({{0x6A, 0, 0x6A, 0, 0x6A, 0, 0x68},
                                                 Le32(kC + 0x120),
                                                 {0x56},
                                                 kTableToEax,
                                                 {0xFF, 0x50, 0x20, 0x83, 0xC4, 0x14}}))}),
               installData),
       "", "(the last: LocatePpi)"},
      {"Stall", StallLoop(1000), "", "(the last: Stall)"},
      {"the longest Stall", StallLoop(0xFFFFFFFF), "",
       "would take the call's virtual time past 24 hours"},
      {"MMIO reads", Section(Loop(Cat({{0xA1}, Le32(0xFED70000)}))), "",
       "bus accesses and interrupt-flag instructions in one call (the last: memory r32 "
       "0xFED70000)"},
      {"port reads", Section(Loop({0xE4, 0x80})), "", "(the last: port r8 0x80)"},
      {"cli", Section(Loop({0xFA})), "", "(the last: cli)"},
      {"stores everywhere",
       Section(Cat({{0x31, 0xC0, 0x31, 0xFF}, Loop({0x89, 0x07, 0x83, 0xC7, 0x04})})), "",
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
  const Bytes data = Cat({Le32(0x80000010), Le32(kC + 0x120), Le32(kC + 0x140), Bytes(20, 0),
                          GuidBytes("11111111-2222-3333-4444-555555555555")});
  ImageRun r("install",
             Section(Cat({kPeiServicesToEsi, Loop(Cat({{0x68},
                                                       Le32(kC + 0x100),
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

// The shipped image with every `pop edi; pop ebx; pop ebp; ret` epilogue (slots 0 and 1) popping
// EBX's saved value into ECX instead: its traces match every golden one, yet a caller's EBX is
// lost (a real PEI core hangs after slot 0).
Bytes ImageWithEbxPoppedIntoEcx() {
  std::ifstream in(ImagePath(), std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bytes epilogue = {0x5F, 0x5B, 0x5D, 0xC3};
  int patched = 0;
  for (auto at = file.begin();
       (at = std::search(at, file.end(), epilogue.begin(), epilogue.end())) != file.end(); ++at) {
    at[1] = 0x59; // pop ecx
    ++patched;
  }
  EXPECT_GE(patched, 2) << "the image's epilogues are not where this test looks for them";
  return file;
}

// Images that break what the IA-32 calling convention promises a caller: each ends the run with
// a RunError (exit 1) that names the call and the rule.
TEST(HostileImage, CallingConventionBreachesEndInRunErrorNamingTheRule) {
  const Bytes ok = {0x31, 0xC0, 0xC3}; // xor eax, eax; ret
  // LocatePpi(Stall), then ECX = 5 kept across Stall(1) and returned: EBX, ESI and EDI are
  // saved and restored, so that the only breach is the one under test.
  const Bytes eciAcrossStall =
      Section(Cat({{0x53, 0x56, 0x57, 0x8B, 0x74, 0x24, 0x14, 0x83, 0xEC, 0x04, 0x89, 0xE7, 0x57,
                    0x6A, 0, 0x6A, 0, 0x68},
                   Le32(kC + 0x120),
                   {0x56},
                   kTableToEax,
                   {0xFF, 0x50, 0x20, 0x83, 0xC4, 0x14, 0x8B, 0x1F},
                   {0xB9, 5, 0, 0, 0},                                           // mov ecx, 5
                   {0x6A, 0x01, 0x53, 0x56, 0xFF, 0x53, 0x04, 0x83, 0xC4, 0x0C}, // Stall(1)
                   {0x89, 0xC8},                                                 // mov eax, ecx
                   {0x83, 0xC4, 0x04, 0x5F, 0x5E, 0x5B, 0xC3}}),
              Cat({Bytes(32, 0), GuidBytes(vp::guids::kStallPpi)}));
  const std::string slot0 = "[[reg]]\npci = \"0:22.0\"\noffset = 0x44\nvalue = 0x10000\n"
                            "[[call]]\nfn = \"WaitForCoprocessorReady\"\n";
  struct Case {
    const char *name;
    Bytes file;
    std::string toml;
    const char *message;
  } cases[] = {
      {"a callee-saved register lost", ImageWithEbxPoppedIntoEcx(), slot0,
       "WaitForCoprocessorReady: calling convention broken: callee-saved register EBX not "
       "preserved"},
      {"ret 8", MinimalPe(Section({0x31, 0xC0, 0xC2, 0x08, 0x00})), "",
       "CoprocessorBootPeiEntry: calling convention broken: stack pointer not restored (ESP"},
      {"the direction flag left set", MinimalPe(Section(Cat({{0xFD}, ok}))), "",
       "CoprocessorBootPeiEntry: calling convention broken: direction flag left set"},
      {"MMX state left behind", MinimalPe(Section(Cat({{0x0F, 0x6E, 0x7C, 0x24, 0x08}, ok}))), "",
       "CoprocessorBootPeiEntry: calling convention broken: x87 register stack not empty (tag "
       "word 0x"},
      {"the x87 control word changed",
       MinimalPe(Section(Cat({{0x68, 0x7F, 0x03, 0, 0, 0xD9, 0x2C, 0x24, 0x59}, ok}))), "",
       "x87 control word changed (0x037F at the return, 0x027F at the call)"},
      {"a caller-saved register relied on across a Stall call", MinimalPe(eciAcrossStall), "",
       "CoprocessorBootPeiEntry: calling convention broken: caller-saved register ECX relied on "
       "across a call: read at 0xFFF01030 after Stall returned"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ImageRun r(WholeFile{}, c.name, c.file, c.toml);
    try {
      r.run.run();
      ADD_FAILURE() << "returned";
    } catch (const vp::RunError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    const std::vector<Json> faults = Events(r.run.trace(), "fault");
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].dump().find("calling convention broken"), std::string::npos);
  }
  // What the rule against MMX state says about the tag word, and the same image with emms.
  ImageRun mmx("mmx", Section(Cat({{0x0F, 0x6E, 0x7C, 0x24, 0x08}, ok})));
  try {
    mmx.run.run();
  } catch (const vp::RunError &e) {
    EXPECT_NE(std::string(e.what()).find("MMX state left behind"), std::string::npos) << e.what();
  }
  const Bytes fail = Cat({{0xB8}, Le32(0x80000001), {0xC3}}); // mov eax, EFI_LOAD_ERROR; ret
  ImageRun emms("emms", Section(Cat({{0x0F, 0x6E, 0x7C, 0x24, 0x08, 0x0F, 0x77}, fail})));
  emms.run.run();
  EXPECT_EQ(Events(emms.run.trace(), "end").at(0)["reason"], "install_failed");
}

} // namespace
} // namespace cpboot_test
