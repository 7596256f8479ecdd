/*
 * Checks the register table and the address helpers around it: that the table's entries fit the
 * address space they claim, that lookups by address and by name reach the right entry, and that
 * configuration addresses and device ids decode as expected. The tests are independent of each
 * other and mostly walk tables of edge values, naming the failing row in the message.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "scenario/RegisterMap.h"

namespace vp {
namespace {

using M = RegisterInfo::Marker;

TEST(RegisterMap, EveryRegisterLiesInThePlatformsAddressMap) {
  size_t n = 0;
  const RegisterInfo *regs = Registers(n);
  for (size_t i = 0; i < n; ++i) {
    const RegisterInfo &r = regs[i];
    switch (r.where) {
    case RegisterInfo::Where::Config:
      EXPECT_NE(std::find(std::begin(addrmap::kFunctions), std::end(addrmap::kFunctions), r.pci),
                std::end(addrmap::kFunctions))
          << r.name;
      // The register must end within the 4096 bytes of a function's configuration space: a 32-bit
      // one at 0xFFC gives 0xFFC + 4 = 4096 and passes, one at 0xFFD would not.
      EXPECT_LT(r.offset + r.width / 8, 4097u) << r.name;
      break;
    case RegisterInfo::Where::Doorbell:
      EXPECT_TRUE(addrmap::InDoorbell(addrmap::kDoorbellBase + r.offset, r.width / 8)) << r.name;
      break;
    case RegisterInfo::Where::Port:
      EXPECT_LT(r.offset, 0x10000u) << r.name;
      break;
    // GPIO registers get no range check here; the empty case keeps the switch complete.
    case RegisterInfo::Where::Gpio:
      break;
    }
  }
  EXPECT_EQ(FindPortRegister(addrmap::kResetControlPort)->name, std::string("RESET_CONTROL"));
  EXPECT_EQ(FindDoorbellRegister(addrmap::kDbStatusOffset)->name, std::string("DB_STATUS"));
  EXPECT_EQ(FindConfigRegister(addrmap::kLpcBridge, addrmap::kLpcDeviceId)->name,
            std::string("LPC_DEVICE_ID"));
}

TEST(RegisterMap, TheDoorbellBlocksEdges) {
  struct Row {
    uint64_t addr, bytes;
    bool inside, straddles;
  };
  // The block ends before 0xFED71000. Four bytes at 0xFED70FFE reach 0xFED71001, so they straddle
  // the end. Four at 0xFED6FFFC stop at 0xFED6FFFF and touch no byte of the block, so they are
  // neither inside nor straddling.
  const Row rows[] = {
      {0xFED70000, 4, true, false}, {0xFED70FFC, 4, true, false},  {0xFED70FFE, 4, false, true},
      {0xFED6FFFE, 4, false, true}, {0xFED6FFFC, 4, false, false}, {0xFED71000, 1, false, false},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(addrmap::InDoorbell(r.addr, r.bytes), r.inside) << std::hex << r.addr;
    EXPECT_EQ(addrmap::StraddlesDoorbell(r.addr, r.bytes), r.straddles) << std::hex << r.addr;
  }
}

TEST(RegisterMap, TheConfigurationAddressSelectsAFunctionAndARegister) {
  PciFunction f;
  uint32_t offset = 0;
  // Bit 31 enables the access. In 0xB047 bits 15 to 11 give device 22, bits 10 to 8 function 0,
  // and the low byte 0x47 loses its two lowest bits to become 0x44.
  EXPECT_TRUE(addrmap::DecodeConfigAddress(0x8000B047, f, offset));
  EXPECT_EQ(f, addrmap::kCoprocessor);
  EXPECT_EQ(offset, 0x44u);
  // With bit 31 clear the result is false, yet the function is still decoded: 0xF800 is device 31,
  // function 0.
  EXPECT_FALSE(addrmap::DecodeConfigAddress(0x0000F800, f, offset));
  EXPECT_EQ(f, addrmap::kLpcBridge);
}

TEST(RegisterMap, EachRegisterHasItsMarkerRole) {
  const struct {
    const char *name;
    M marker;
  } rows[] = {
      {"DB_COMMAND", M::Doorbell},     {"DB_CONTROL", M::Doorbell}, {"DB_STATUS", M::Doorbell},
      {"DB_DATA_LO", M::Doorbell},     {"DB_DATA_HI", M::Doorbell}, {"CP_HOST_MESSAGE", M::Message},
      {"RESET_CONTROL", M::Reset},     {"CP_STATUS", M::None},      {"LPC_AC", M::None},
      {"PCI_CONFIG_ADDRESS", M::None},
  };
  for (const auto &r : rows) {
    const RegisterInfo *reg = FindRegisterByName(r.name);
    ASSERT_NE(reg, nullptr) << r.name;
    EXPECT_EQ(reg->marker, r.marker) << r.name;
  }
  EXPECT_STREQ(MarkerName(M::Doorbell), "doorbell");
  EXPECT_STREQ(MarkerName(M::None), "none");
}

TEST(RegisterMap, NamesAreFoundWhateverTheirCase) {
  // Pointers are compared, so both spellings must reach the same table entry, not just equal ones.
  EXPECT_EQ(FindRegisterByName("cp_readiness"), FindRegisterByName("CP_READINESS"));
  EXPECT_NE(FindRegisterByName("gpio+0x60"), nullptr);
  EXPECT_EQ(FindRegisterByName("CP_READY"), nullptr);
  EXPECT_EQ(FindRegisterByName(""), nullptr);
}

} // namespace
} // namespace vp

namespace vp {
namespace {

// The decoder names the family as the module's rule takes it, at every edge of its ranges.
TEST(RegisterMap, TheDeviceIdIsDecodedWithItsChipsetFamily) {
  constexpr const char *kBanked = "banked GPIO family";
  constexpr const char *kPerPin = "per-pin GPIO family";
  constexpr const char *kOther = "other family";
  const struct {
    uint32_t id;
    const char *family;
  } rows[] = {
      {0x8C40, kOther},  {0x8C41, kBanked}, {0x8C42, kBanked}, {0x8C43, kOther},  {0x8C44, kBanked},
      {0x8C48, kOther},  {0x8C4F, kBanked}, {0x8C51, kOther},  {0x8C5B, kOther},  {0x8C5C, kBanked},
      {0x8C5D, kOther},  {0x8CC0, kOther},  {0x8CC1, kBanked}, {0x8CC6, kBanked}, {0x8CC7, kOther},
      {0x9C3F, kOther},  {0x9C40, kPerPin}, {0x9C47, kPerPin}, {0x9C48, kOther},  {0x9CC0, kOther},
      {0x9CC1, kPerPin}, {0x9CCB, kPerPin}, {0x9CCC, kOther},  {0xFFFF, kOther},  {0x0000, kOther},
  };
  for (const auto &r : rows) {
    EXPECT_STREQ(ChipsetFamilyName(r.id), r.family) << std::hex << r.id;
  }
  // Bit i of the mask stands for id 0x8C41 + i, which covers 0x8C41 to 0x8C5C without a gap. Bit 0
  // is set, so 0x8C41 is banked; bit 2 is clear, so 0x8C43 is not, as in the rows above.
  for (uint32_t i = 0; i < 28; ++i) {
    EXPECT_STREQ(ChipsetFamilyName(0x8C41 + i), ((0x08AAEF2Bu >> i) & 1) != 0 ? kBanked : kOther);
  }
  const RegisterInfo *id = FindRegisterByName("LPC_DEVICE_ID");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(DecodeRegister(*id, 0x9C43), "device 0x9C43: per-pin GPIO family");
  EXPECT_EQ(DecodeRegister(*id, 0xFFFF), "device 0xFFFF: other family");
}

} // namespace
} // namespace vp
