// The reset sequencer, driven through PerformCoprocessorAction.
#include <gtest/gtest.h>

#include "harness/ScenarioHarness.h"

namespace cpboot_test {
namespace {

// A reset request of `action` with the reset port reading `port`; the write does not reset, so
// the call returns.
// `extra` may start with more [platform] keys.
std::string ResetScenario(int action, const std::string &extra = "", bool takesEffect = false) {
  return std::string("[platform]\nreset_takes_effect = ") + (takesEffect ? "true" : "false") +
         "\n" + extra +
         "[[call]]\nfn = \"PerformCoprocessorAction\"\naction = " + std::to_string(action) + "\n";
}

std::string PortReads(int value) {
  return "[[reg]]\nio = 0xCF9\nwidth = 8\nvalue = " + std::to_string(value) + "\n";
}

// The steps of the call without the ECAM base lookup at its start.
std::vector<std::string> ResetSteps(const Trace &t) {
  std::vector<std::string> steps = Steps(CallEvents(t, 0));
  auto first = std::find(steps.begin(), steps.end(), "r16 LPC_DEVICE_ID");
  return std::vector<std::string>(first, steps.end());
}

TEST(ResetPlatform, ByteWrittenForEachTypeAndPortReading) {
  struct Case {
    int action;
    int reading;
    const char *written;
  } cases[] = {
      {1, 0x00, "w8 RESET_CONTROL=06"}, {1, 0x0E, "w8 RESET_CONTROL=06"},
      {1, 0xF0, "w8 RESET_CONTROL=F6"}, {1, 0xFF, "w8 RESET_CONTROL=F7"},
      {2, 0x00, "w8 RESET_CONTROL=0E"}, {2, 0x01, "w8 RESET_CONTROL=0F"},
      {2, 0xF0, "w8 RESET_CONTROL=FE"}, {2, 0xFF, "w8 RESET_CONTROL=FF"},
      {6, 0x00, "w8 RESET_CONTROL=0E"}, {6, 0x01, "w8 RESET_CONTROL=0F"},
      {6, 0xF0, "w8 RESET_CONTROL=FE"}, {6, 0xFF, "w8 RESET_CONTROL=FF"},
  };
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(ResetScenario(c.action, PortReads(c.reading)));
    std::vector<std::string> steps = ResetSteps(t);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "r8 RESET_CONTROL"), 1);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), c.written) << c.action << " " << c.reading; // the last access
    EXPECT_EQ(RetValue(t, 0), "EFI_SUCCESS");
  }
}

TEST(ResetPlatform, WarmAndColdSequences) {
  const std::vector<std::string> frame = {"r16 LPC_DEVICE_ID", "LocatePpi RESET_SUPPORT_PPI",
                                          "r32 LPC_AC", "w32 LPC_AC=00000000", "r8 RESET_CONTROL"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = frame;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(ResetSteps(RunOnBothTargets(ResetScenario(1))),
            with({"PrepareForReset", "w8 RESET_CONTROL=06"}));
  EXPECT_EQ(ResetSteps(RunOnBothTargets(ResetScenario(2))),
            with({"NotifyResetType 2", "PrepareForReset", "w8 RESET_CONTROL=0E"}));
}

TEST(ResetPlatform, GlobalSequenceForEachFamily) {
  const std::string lpc = "[[reg]]\npci = \"0:31.0\"\noffset = 0x48\nvalue = 0x801\n";
  const std::vector<std::string> head = {"r16 LPC_DEVICE_ID", "LocatePpi RESET_SUPPORT_PPI",
                                         "r32 LPC_AC",        "w32 LPC_AC=00000000",
                                         "r8 RESET_CONTROL",  "r32 LPC_GPIO_BASE"};
  const std::vector<std::string> tail = {"r32 GPIO+0x60 global reset enable",
                                         "w32 GPIO+0x60 global reset enable=40000000",
                                         "r32 LPC_AC",
                                         "w32 LPC_AC=00100000",
                                         "PrepareForReset",
                                         "w8 RESET_CONTROL=0E"};
  struct Case {
    const char *id;
    std::vector<std::string> pin30;
  } cases[] = {
      {"0x8C41",
       {"r32 GPIO+0x00 pin 30 use-select (banked)",
        "w32 GPIO+0x00 pin 30 use-select (banked)=40000000",
        "r32 GPIO+0x04 pin 30 direction (banked)",
        "w32 GPIO+0x04 pin 30 direction (banked)=00000000", "r32 GPIO+0x0C pin 30 level (banked)",
        "w32 GPIO+0x0C pin 30 level (banked)=00000000"}},
      {"0x9CC1",
       {"r32 GPIO+0x1F0 pin 30 pad config (per-pin)",
        "w32 GPIO+0x1F0 pin 30 pad config (per-pin)=00000001",
        "r32 GPIO+0x1F0 pin 30 pad config (per-pin)",
        "w32 GPIO+0x1F0 pin 30 pad config (per-pin)=00000001",
        "r32 GPIO+0x1F0 pin 30 pad config (per-pin)",
        "w32 GPIO+0x1F0 pin 30 pad config (per-pin)=00000001"}},
      {"0xFFFF", {}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), c.pin30.begin(), c.pin30.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    Trace t =
        RunOnBothTargets(ResetScenario(6, std::string("lpc_device_id = ") + c.id + "\n" + lpc));
    EXPECT_EQ(ResetSteps(t), expected) << c.id;
    // The ports, by number: GpioIoBase is 0x800 (bit 0 of the register cleared).
    for (const Json &e : Events(t, "io")) {
      if (e["port"] != 0xCF8 && e["port"] != 0xCFC && e["port"] != 0xCF9) {
        EXPECT_TRUE(e["port"] == 0x800 || e["port"] == 0x804 || e["port"] == 0x80C ||
                    e["port"] == 0x9F0 || e["port"] == 0x860)
            << e.dump();
      }
    }
  }
}

TEST(ResetPlatform, PerPinPin30BitsAreChangedOneAtATime) {
  Trace t = RunOnBothTargets(
      ResetScenario(6, "lpc_device_id = 0x9C40\n[[reg]]\npci = \"0:31.0\"\noffset = 0x48\n"
                       "value = 0x801\n[[reg]]\nio = 0x9F0\nvalue = 0x80000006\n"));
  std::vector<uint64_t> written;
  for (const Json &e : Events(t, "io")) {
    if (e["port"] == 0x9F0 && e["op"] == "w") {
      written.push_back(e["value"]);
    }
  }
  EXPECT_EQ(written, (std::vector<uint64_t>{0x80000007, 0x80000003, 0x00000003}));
}

// The GPIO read-modify-writes keep every other bit, with the registers starting at all ones and at
// mixed bits, on each family. LPC 0x48 reads 0xA03 in most rows: bit 0 is cleared and bit 1 kept,
// so the block is at 0xA02. With 0x7FFF the base 0x7FFE keeps every bit above bit 0 (bit 6
// included): the one write on the Other family is at 0x805E. With all ones (a base not
// programmed) the port numbers are the low 16 bits of base + offset: 0xFFFE, 0x0002, 0x000A,
// 0x01EE and 0x005E, each a 32-bit register of its own; so are they where base + offset is
// 0x10000 (port 0x0000).
TEST(ResetPlatform, GpioReadModifyWritesKeepEveryOtherBit) {
  using Writes = std::vector<std::pair<uint64_t, uint64_t>>; // port, value written
  struct Case {
    const char *id;
    uint32_t lpc48;
    const char *start;
    Writes written;
  } cases[] = {
      {"0x8C41",
       0xA03,
       "0xFFFFFFFF",
       {{0xA02, 0xFFFFFFFF}, {0xA06, 0xBFFFFFFF}, {0xA0E, 0xBFFFFFFF}, {0xA62, 0xFFFFFFFF}}},
      {"0x8C41",
       0xA03,
       "0xA55AC3B4",
       {{0xA02, 0xE55AC3B4}, {0xA06, 0xA55AC3B4}, {0xA0E, 0xA55AC3B4}, {0xA62, 0xE55AC3B4}}},
      {"0x9CC1",
       0xA03,
       "0xFFFFFFFF",
       {{0xBF2, 0xFFFFFFFF}, {0xBF2, 0xFFFFFFFB}, {0xBF2, 0x7FFFFFFB}, {0xA62, 0xFFFFFFFF}}},
      {"0x9CC1",
       0xA03,
       "0xA55AC3B4",
       {{0xBF2, 0xA55AC3B5}, {0xBF2, 0xA55AC3B1}, {0xBF2, 0x255AC3B1}, {0xA62, 0xE55AC3B4}}},
      {"0xFFFF", 0xA03, "0xFFFFFFFF", {{0xA62, 0xFFFFFFFF}}},
      {"0xFFFF", 0xA03, "0xA55AC3B4", {{0xA62, 0xE55AC3B4}}},
      {"0xFFFF", 0x7FFF, "0xA55AC3B4", {{0x805E, 0xE55AC3B4}}},
      {"0x8C41",
       0xFFFFFFFF,
       "0xA55AC3B4",
       {{0xFFFE, 0xE55AC3B4}, {0x0002, 0xA55AC3B4}, {0x000A, 0xA55AC3B4}, {0x005E, 0xE55AC3B4}}},
      // Port numbers that wrap past 0xFFFF to 0x0000: + 0x60 from 0xFFA0, + 0x1F0 from 0xFE10.
      {"0xFFFF", 0xFFA1, "0xA55AC3B4", {{0x0000, 0xE55AC3B4}}},
      {"0x9CC1",
       0xFE11,
       "0xA55AC3B4",
       {{0x0000, 0xA55AC3B5}, {0x0000, 0xA55AC3B1}, {0x0000, 0x255AC3B1}, {0xFE70, 0xE55AC3B4}}},
      {"0x9CC1",
       0xFFFFFFFF,
       "0xA55AC3B4",
       {{0x01EE, 0xA55AC3B5}, {0x01EE, 0xA55AC3B1}, {0x01EE, 0x255AC3B1}, {0x005E, 0xE55AC3B4}}},
  };
  for (const Case &c : cases) {
    std::string regs =
        std::string("lpc_device_id = ") + c.id +
        "\n[[reg]]\npci = \"0:31.0\"\noffset = 0x48\nvalue = " + std::to_string(c.lpc48) + "\n";
    const uint32_t base = c.lpc48 & ~1u;
    for (uint32_t offset : {0x00u, 0x04u, 0x0Cu, 0x1F0u, 0x60u}) {
      regs += "[[reg]]\nio = " + std::to_string((base + offset) & 0xFFFF) + "\nvalue = " + c.start +
              "\n";
    }
    Trace t = RunOnBothTargets(ResetScenario(6, regs));
    Writes written;
    for (const Json &e : Events(t, "io")) {
      const uint64_t port = e["port"];
      if (e["op"] == "w" && port != 0xCF8 && port != 0xCF9) {
        written.emplace_back(port, e["value"]);
      }
    }
    EXPECT_EQ(written, c.written) << c.id << " " << std::hex << c.lpc48 << " " << c.start;
  }
}

TEST(ResetPlatform, LpcAcBitsEighteenAndTwenty) {
  struct Case {
    const char *reading;
    std::vector<uint64_t> written;
  } cases[] = {{"0xFFFFFFFF", {0xFFEBFFFF, 0xFFFBFFFF}}, {"0x00140000", {0x00000000, 0x00100000}}};
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(ResetScenario(
        6, std::string("[[reg]]\npci = \"0:31.0\"\noffset = 0xAC\nvalue = ") + c.reading + "\n"));
    std::vector<uint64_t> written;
    for (const Json &e : Events(t, "mem")) {
      if (e.value("reg", "") == "LPC_AC" && e["op"] == "w") {
        written.push_back(e["value"]);
      }
    }
    EXPECT_EQ(written, c.written) << c.reading;
  }
}

TEST(ResetPlatform, ResetThatTakesEffectEndsTheRunWithItsKind) {
  struct Case {
    int action;
    const char *kind;
  } cases[] = {{1, "warm"}, {2, "cold"}, {6, "global"}};
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(ResetScenario(c.action, "", true) +
                               "[[call]]\nfn = \"WaitForCoprocessorReady\"\n");
    const auto &ev = t.events();
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev[ev.size() - 4]["ev"], "io");
    EXPECT_EQ(ev[ev.size() - 3], (Json{{"ev", "platform_reset"}, {"t_us", 0}, {"kind", c.kind}}));
    EXPECT_EQ(ev.back()["reason"], "reset");
    EXPECT_EQ(Events(t, "ret").size(), 1u); // neither the action nor the next call returned
  }
}

// Without RESET_SUPPORT_PPI there is nothing to call, and the reset still goes ahead.
TEST(ResetPlatform, WithoutResetSupportPpiThePortIsStillWritten) {
  for (int action : {1, 2, 6}) {
    Trace t = RunOnBothTargets(ResetScenario(action, "[ppi]\nreset_support = false\n", true));
    EXPECT_TRUE(Events(t, "ppi").empty()) << action;
    EXPECT_EQ(Events(t, "platform_reset").size(), 1u) << action;
  }
}

} // namespace
} // namespace cpboot_test
