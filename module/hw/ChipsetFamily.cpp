// Chipset family by LPC bridge device ID.
#include "hw/ChipsetFamily.h"

#include "hw/Mmio.h"
#include "hw/PcieConfig.h"
#include "hw/Registers.h"

namespace {

// Device IDs 0x8C41 + i (i = 0..27) of the banked family are those whose bit i is set.
constexpr UINT32 kBankedFirst = 0x8C41;
constexpr UINT32 kBankedStretch = 27;
constexpr UINT32 kBankedMask = 0x08AAEF2B;

// IDs - First < Count, as unsigned differences.
constexpr bool InRange(UINT32 Id, UINT32 First, UINT32 Count) {
  return Id - First < Count;
}

} // namespace

CHIPSET_FAMILY GetChipsetFamily() {
  UINTN Lpc = PcieConfigAddress(LpcBridge.Bus, LpcBridge.Device, LpcBridge.Function);
  UINT32 Id = MemRead16(Lpc + LPC_DEVICE_ID);

  if (Id - kBankedFirst <= kBankedStretch && ((kBankedMask >> (Id - kBankedFirst)) & 1) != 0) {
    return ChipsetFamilyBankedGpio;
  }
  if (InRange(Id, 0x9CC1, 11)) {
    return ChipsetFamilyPerPinGpio;
  }
  if (InRange(Id, 0x9C40, 8)) {
    return ChipsetFamilyPerPinGpio;
  }
  if (InRange(Id, 0x8CC1, 6)) {
    return ChipsetFamilyBankedGpio;
  }
  return ChipsetFamilyOther;
}
