// IA-32 facts of the image as it runs in the emulated CPU: the installed PPI's layout, MM7, the
// ECAM base with the image's data in flash, the interrupt flag; and how the target ends calls
// that fault or never return.
#include <cstring>

#include <gtest/gtest.h>

#include "emulated/EmulatedTarget.h"
#include "harness/ScenarioHarness.h"
#include "platform/Chipset.h"
#include "platform/PeiFoundation.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"

namespace cpboot_test {
namespace {

using namespace vp::emulated;

struct EmulatedRun {
  explicit EmulatedRun(const std::string &toml)
      : scenario(vp::ParseScenarioText(toml, "test.toml")),
        run(scenario, vp::RunOptions{vp::TargetKind::Emulated, ImagePath()}) {
    run.run();
  }
  vp::EmulatedTarget &target() { return dynamic_cast<vp::EmulatedTarget &>(run.target()); }
  vp::GuestMemory &mem() { return run.target().memory(); }
  bool inImageCode(uint32_t addr) {
    for (const vp::PeSection &s : target().image().sections()) {
      if (s.executable() && addr >= kImageBase + s.rva &&
          addr < kImageBase + s.rva + s.memorySize()) {
        return true;
      }
    }
    return false;
  }
  // Slot 0 called once more, with the second PEI services pointer as its caller's.
  vp::CallResult waitForReadyWithOtherServices() {
    vp::ServiceArgs a;
    a.peiServices = run.foundation().otherServices();
    a.self = *run.ppi();
    run.foundation().setCallerServices(a.peiServices);
    return run.target().callService(*run.ppi(), vp::ServiceFn::WaitForCoprocessorReady, a);
  }
  vp::Scenario scenario;
  vp::ScenarioRun run;
};

const char *kBootPpiGuid = "794A0DEB-C971-4E7B-8AF2-D0BF3CCA2698";
const char *kReadyOnce = "[[reg]]\npci = \"0:22.0\"\noffset = 0x44\nvalue = 0x10000\n";

TEST(EmulatedImage, InstalledPpiIsTheImagesTwentyByteInstance) {
  EmulatedRun r("");
  ASSERT_TRUE(r.run.ppi());
  const uint32_t ppi = static_cast<uint32_t>(*r.run.ppi());
  EXPECT_GE(ppi, kImageBase);
  EXPECT_EQ(r.mem().read32(ppi), 1u); // Revision
  for (uint32_t slot = 0; slot < 4; ++slot) {
    EXPECT_TRUE(r.inImageCode(r.mem().read32(ppi + 4 + 4 * slot))) << "slot " << slot;
  }
  // The descriptor: Flags, then the GUID and PPI pointers, 12 bytes in the image.
  const vp::PeImage &img = r.target().image();
  int found = 0;
  for (uint32_t at = kImageBase; at + 12 <= kImageBase + img.sizeOfImage(); at += 4) {
    if (r.mem().read32(at + 8) == ppi && r.mem().read32(at + 4) > kImageBase) {
      ++found;
      EXPECT_EQ(r.mem().read32(at), 0x80000010u);
      uint8_t guid[16];
      r.mem().read(r.mem().read32(at + 4), guid, 16);
      EXPECT_EQ(0, std::memcmp(guid, vp::Guid::parse(kBootPpiGuid).bytes, 16));
    }
  }
  EXPECT_EQ(found, 1);
}

TEST(EmulatedImage, Mm7HoldsThePeiServicesPointerAndItsHighHalfIsIgnored) {
  EmulatedRun r("");
  const uint64_t entry = r.run.foundation().entryServices();
  EXPECT_EQ(r.run.target().mm7(), entry); // bits 31:0 the pointer, bits 63:32 zero

  // A consumer that left bits 63:32 of MM7 set: the services still reach the PEI Foundation.
  r.run.target().setMm7(0xA5A5A5A500000000ull | entry);
  EXPECT_EQ(r.run.target().mm7(), 0xA5A5A5A500000000ull | entry);
  vp::CallResult res = r.waitForReadyWithOtherServices();
  EXPECT_FALSE(res.reset);
  std::vector<Json> pei = Events(r.run.trace(), "pei");
  ASSERT_EQ(pei.back()["fn"], "LocatePpi");
  EXPECT_EQ(pei.back()["pei_services"], "entry");
  EXPECT_EQ(pei.back()["status"], "EFI_SUCCESS");
  EXPECT_EQ(r.run.target().mm7(), 0xA5A5A5A500000000ull | entry);
}

// A services pointer just below 4 GiB, where bits 31:0 all matter: the entry keeps it in MM7 and
// every PEI call of a service reaches the table through it; Stall still gets the caller's.
TEST(EmulatedImage, ServicesPointerNearFourGibIsKeptWithAllItsBits) {
  EmulatedRun r("[[reg]]\npci = \"0:22.0\"\noffset = 0x44\nreads = [0, 0, 0x10001]\n");
  vp::GuestMemory &m = r.mem();
  const vp::Addr high = r.target().placeHighPointer(m.read32(r.run.foundation().entryServices()));
  ASSERT_EQ(high, kHighPointerCell);
  const size_t peiBefore = Events(r.run.trace(), "pei").size();

  vp::CallResult entry = r.run.target().callEntry(0, high);
  EXPECT_FALSE(entry.reset);
  EXPECT_EQ(entry.value, 0u); // EFI_SUCCESS
  EXPECT_EQ(r.run.target().mm7(), high);

  vp::CallResult res = r.waitForReadyWithOtherServices();
  EXPECT_FALSE(res.reset);
  EXPECT_EQ(res.value, 1u);
  std::vector<Json> pei = Events(r.run.trace(), "pei");
  ASSERT_EQ(pei.size(), peiBefore + 2);
  EXPECT_EQ(pei[peiBefore]["fn"], "InstallPpi");
  EXPECT_EQ(pei[peiBefore]["status"], "EFI_SUCCESS");
  EXPECT_EQ(pei[peiBefore + 1]["fn"], "LocatePpi");
  EXPECT_EQ(pei[peiBefore + 1]["status"], "EFI_SUCCESS");
  for (const Json &e : pei) {
    EXPECT_NE(e["pei_services"], "caller") << e.dump();
  }
  std::vector<Json> stalls = Events(r.run.trace(), "ppi");
  ASSERT_EQ(stalls.size(), 2u);
  for (const Json &e : stalls) {
    EXPECT_EQ(e["pei_services"], "caller") << e.dump();
  }
  EXPECT_EQ(r.run.target().mm7(), high);
}

// Everything but the ECAM base lookup (its cli/sti and 0xCF8/0xCFC accesses).
std::vector<std::string> WithoutLookups(const std::vector<std::string> &steps) {
  std::vector<std::string> out;
  for (const std::string &s : steps) {
    if (s != "cli" && s != "sti" && s.find("PCI_CONFIG_") == std::string::npos) {
      out.push_back(s);
    }
  }
  return out;
}

TEST(EmulatedImage, DataInFlashMakesEveryConfigAddressLookTheBaseUpAgain) {
  const std::string calls = std::string(kReadyOnce) +
                            "[[call]]\nfn = \"WaitForCoprocessorReady\"\n"
                            "[[call]]\nfn = \"WaitForCoprocessorReady\"\n"
                            "[[call]]\nfn = \"PerformCoprocessorAction\"\naction = 6\n";
  EmulatedRun ram(calls);
  EmulatedRun flash("[platform]\ndata_writable = false\n" + calls);
  auto lookups = [](const Trace &t) {
    size_t n = 0;
    for (const std::string &s : Steps(t.events())) {
      n += s == "w32 PCI_CONFIG_ADDRESS=80000060" ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(lookups(ram.run.trace()), 1u);
  EXPECT_GE(lookups(flash.run.trace()), 4u); // both waits, and the reset's lookups
  EXPECT_EQ(WithoutLookups(Steps(ram.run.trace().events())),
            WithoutLookups(Steps(flash.run.trace().events())));
  // The image's writable data still holds its 0.
  for (const vp::PeSection &s : flash.target().image().sections()) {
    if (s.writable()) {
      EXPECT_EQ(flash.mem().read32(kImageBase + s.rva), 0u) << s.name;
      EXPECT_NE(ram.mem().read32(kImageBase + s.rva), 0u) << s.name;
    }
  }
}

TEST(EmulatedImage, InterruptFlagIsRestoredAfterTheBaseLookup) {
  struct Case {
    bool enabled;
    const char *restore;
  } cases[] = {{true, "sti"}, {false, "cli"}};
  for (const Case &c : cases) {
    EmulatedRun r(std::string("[platform]\ninterrupts_enabled = ") +
                  (c.enabled ? "true" : "false") + "\n" + kReadyOnce +
                  "[[call]]\nfn = \"WaitForCoprocessorReady\"\n");
    std::vector<std::string> steps = Steps(CallEvents(r.run.trace(), 0));
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 4),
              (std::vector<std::string>{"cli", "w32 PCI_CONFIG_ADDRESS=80000060",
                                        "r32 PCI_CONFIG_DATA", c.restore}))
        << c.enabled;
    EXPECT_EQ(r.run.target().interruptFlag(), c.enabled);
  }
}

// The target driven directly, with guest code of the test's own in RAM.
struct Driver {
  explicit Driver(uint64_t budget = vp::EmulatedOptions{}.instructionBudget)
      : scenario(vp::ParseScenarioText("", "test.toml")), chipset(scenario, trace, clock),
        target(vp::MakeEmulatedTarget(scenario, ImagePath(), vp::EmulatedOptions{budget})),
        foundation(scenario, trace, clock, *target) {
    target->connect(chipset, foundation);
  }
  // A PPI whose slot `fn` points at `code`, placed in RAM, called with `args`.
  vp::CallResult run(const std::vector<uint8_t> &code,
                     vp::ServiceFn fn = vp::ServiceFn::WaitForCoprocessorReady,
                     const vp::ServiceArgs &args = vp::ServiceArgs{}) {
    vp::GuestMemory &m = target->memory();
    const vp::Addr text = m.allocate(code.size(), 16);
    m.write(text, code.data(), code.size());
    const vp::Addr ppi = m.allocate(20, 4);
    m.write32(ppi + 4 + 4 * static_cast<uint32_t>(fn), static_cast<uint32_t>(text));
    return target->callService(ppi, fn, args);
  }
  vp::Scenario scenario;
  vp::Trace trace;
  vp::Clock clock;
  vp::Chipset chipset;
  std::unique_ptr<vp::EmulatedTarget> target;
  vp::PeiFoundation foundation;
};

TEST(EmulatedTarget, UnclaimedAndDeviceMemoryReachTheChipsetWithTheAccessWidth) {
  struct Case {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t addr;
    unsigned width;
    uint32_t eax;
  } cases[] = {
      {"NULL read", {0xA1, 0, 0, 0, 0, 0xC3}, 0, 32, 0xFFFFFFFF},
      {"16-bit doorbell read", {0x31, 0xC0, 0x66, 0xA1, 0, 0, 0xD7, 0xFE, 0xC3}, 0xFED70000, 16, 0},
      {"read just below the image",
       {0xA1, 0xFC, 0xFF, 0xEF, 0xFF, 0xC3},
       0xFFEFFFFC,
       32,
       0xFFFFFFFF},
      {"read above the stubs", {0xA1, 0xFC, 0xFF, 0xFF, 0xFF, 0xC3}, 0xFFFFFFFC, 32, 0xFFFFFFFF},
  };
  for (const Case &c : cases) {
    Driver d;
    vp::CallResult r = d.run(c.code);
    EXPECT_EQ(r.value, c.eax) << c.name;
    std::vector<Json> mem = Events(d.trace, "mem");
    ASSERT_EQ(mem.size(), 1u) << c.name;
    EXPECT_EQ(mem[0]["addr"], c.addr) << c.name;
    EXPECT_EQ(mem[0]["width"], c.width) << c.name;
  }
}

// Each argument's whole 32-bit slot, as the callee finds it: a UINT8 has junk in bits 31:8, as a
// calling module's compiler may leave it; wider arguments are passed exactly.
TEST(EmulatedTarget, ByteArgumentsCarryJunkAboveThemInTheirSlots) {
  vp::ServiceArgs a;
  a.peiServices = 0x00123450;
  a.self = 0x00123460;
  a.memoryStatus = 0x01;
  a.doorbellValue = 0xCAFE0005;
  a.doorbellMode = 0x20;
  a.action = 0x06;
  struct Case {
    vp::ServiceFn fn;
    uint8_t slot; // [ESP + slot] is loaded into EAX
    uint32_t eax;
  } cases[] = {
      {vp::ServiceFn::PerformCoprocessorAction, 4, 0x00123450},
      {vp::ServiceFn::PerformCoprocessorAction, 8, 0xA5A5A506},
      {vp::ServiceFn::NotifyMemoryReady, 12, 0xA5A5A501},
      {vp::ServiceFn::NotifyMemoryReady, 16, 0xCAFE0005},
      {vp::ServiceFn::NotifyMemoryReady, 20, 0x00000020},
  };
  for (const Case &c : cases) {
    Driver d;
    vp::CallResult r = d.run({0x8B, 0x44, 0x24, c.slot, 0xC3}, c.fn, a); // mov eax, [esp+slot]
    EXPECT_EQ(r.value, c.eax) << "slot at ESP+" << int(c.slot);
  }
}

TEST(EmulatedTarget, CallsThatFaultOrNeverReturnEndInRunError) {
  struct Case {
    const char *name;
    std::vector<uint8_t> code;
    const char *message;
  } cases[] = {
      {"jump to NULL", {0x31, 0xC0, 0xFF, 0xE0}, "emulator fault"},
      {"undefined instruction", {0x0F, 0x0B}, "emulator fault"},
      {"endless loop", {0xEB, 0xFE}, "did not return within 100000 instructions"},
      {"halt", {0xF4}, "without returning"},
  };
  for (const Case &c : cases) {
    Driver d(100000);
    try {
      d.run(c.code);
      ADD_FAILURE() << c.name << ": returned";
    } catch (const vp::RunError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("EIP 0x"), std::string::npos) << c.name;
    }
  }
}

} // namespace
} // namespace cpboot_test
