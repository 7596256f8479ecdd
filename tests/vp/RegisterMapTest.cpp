/*
 * Checks the register table against the platform's address map, and the lookups by port, offset,
 * PCI function and name. The first test walks the whole table, so an added register is covered
 * without a change here. The others pin chosen rows and edge addresses. They keep no state between
 * them and can run in any order.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/RegisterMap.h"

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
      // The register must end within the 4096 bytes of a function's configuration space: 32 bits
      // at 0xFFC end at 4096 and pass, at 0xFFE they end at 4098 and fail.
      EXPECT_LT(r.offset + r.width / 8, 4097u) << r.name;
      break;
    case RegisterInfo::Where::Doorbell:
      // Table widths are in bits, while the address map counts bytes.
      EXPECT_TRUE(addrmap::InDoorbell(addrmap::kDoorbellBase + r.offset, r.width / 8)) << r.name;
      break;
    case RegisterInfo::Where::Port:
      EXPECT_LT(r.offset, 0x10000u) << r.name;
      break;
    case RegisterInfo::Where::Gpio:
      break;
    }
  }
  // The std::string makes this a comparison of text rather than of pointers.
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
  // The block covers 0xFED70000 to 0xFED70FFF. Four bytes at 0xFED70FFE lie half in and half out,
  // so they straddle; four at 0xFED6FFFC end just below the block and do neither.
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
  // Bit 31 enables the access, bits 15 to 11 give device 22 and bits 10 to 8 function 0. The
  // register byte 0x47 loses its low two bits and becomes 0x44.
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
    // ASSERT ends the test here, because the next line dereferences the pointer.
    ASSERT_NE(reg, nullptr) << r.name;
    EXPECT_EQ(reg->marker, r.marker) << r.name;
  }
  EXPECT_STREQ(MarkerName(M::Doorbell), "doorbell");
  EXPECT_STREQ(MarkerName(M::None), "none");
}

TEST(RegisterMap, NamesAreFoundWhateverTheirCase) {
  EXPECT_EQ(FindRegisterByName("cp_readiness"), FindRegisterByName("CP_READINESS"));
  EXPECT_NE(FindRegisterByName("gpio+0x60"), nullptr);
  // A similar name or an empty one finds nothing; there is no closest match.
  EXPECT_EQ(FindRegisterByName("CP_READY"), nullptr);
  EXPECT_EQ(FindRegisterByName(""), nullptr);
}

} // namespace
} // namespace vp
