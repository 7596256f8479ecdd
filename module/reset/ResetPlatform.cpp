// The reset sequencer.
#include "reset/ResetPlatform.h"

#include "hw/ChipsetFamily.h"
#include "hw/Mmio.h"
#include "hw/PcieConfig.h"
#include "hw/PortIo.h"
#include "hw/Registers.h"
#include "pei/ConsumedPpis.h"
#include "pei/ModuleGuids.h"

namespace {

constexpr UINT32 kAcResetBitsClear = 0xFFEBFFFF; // bits 18 and 20
constexpr UINT32 kAcGlobalResetBit = 0x00100000; // bit 20
constexpr UINT8 kWarmKeep = 0xF1;
constexpr UINT8 kWarmSet = 0x06; // bits 1, 2; bit 3 clear
constexpr UINT8 kColdSet = 0x0E; // bits 1, 2, 3
constexpr UINT32 kColdNotification = 2;

UINT16 GpioPort(UINT32 GpioIoBase, UINT32 Offset) {
  return static_cast<UINT16>(GpioIoBase + Offset);
}

// Makes GPIO pin 30 an output driven low, in the layout of the chipset family, then sets bit 30
// of the register at + 0x60 on every family.
VOID PrepareGpioForGlobalReset(CHIPSET_FAMILY Family, UINT32 GpioIoBase) {
  if (Family == ChipsetFamilyBankedGpio) {
    PortOr32(GpioPort(GpioIoBase, GPIO_BANKED_USE_SELECT), GPIO_PIN30_MASK);
    PortAnd32(GpioPort(GpioIoBase, GPIO_BANKED_IO_SELECT), ~GPIO_PIN30_MASK);
    PortAnd32(GpioPort(GpioIoBase, GPIO_BANKED_LEVEL), ~GPIO_PIN30_MASK);
  } else if (Family == ChipsetFamilyPerPinGpio) {
    PortOr32(GpioPort(GpioIoBase, GPIO_PER_PIN_PIN30), 0x00000001);
    PortAnd32(GpioPort(GpioIoBase, GPIO_PER_PIN_PIN30), 0xFFFFFFFB);
    PortAnd32(GpioPort(GpioIoBase, GPIO_PER_PIN_PIN30), 0x7FFFFFFF);
  }
  PortOr32(GpioPort(GpioIoBase, GPIO_RESET_CONTROL), GPIO_PIN30_MASK);
}

} // namespace

VOID ResetPlatform(RESET_TYPE ResetType) {
  if (ResetType != ResetTypeWarm && ResetType != ResetTypeCold && ResetType != ResetTypeGlobal) {
    return; // no caller passes another type; refuse it rather than guess a reset
  }
  EFI_STATUS LookupStatus; // not looked at: a failed lookup gives NULL
  CHIPSET_FAMILY Family = GetChipsetFamily();
  CONST auto *ResetSupport = static_cast<CONST RESET_SUPPORT_PPI *>(
      LocatePpiOrNull(&RESET_SUPPORT_PPI_GUID, &LookupStatus));

  UINTN Lpc = PcieConfigAddress(LpcBridge.Bus, LpcBridge.Device, LpcBridge.Function);
  MemWrite32(Lpc + LPC_AC, MemRead32(Lpc + LPC_AC) & kAcResetBitsClear);

  UINT8 Current = PortRead8(RESET_CONTROL_PORT);
  UINT8 Byte;
  if (ResetType == ResetTypeWarm) {
    Byte = static_cast<UINT8>((Current & kWarmKeep) | kWarmSet);
  } else if (ResetType == ResetTypeCold) {
    if (ResetSupport != nullptr) {
      ResetSupport->NotifyResetType(kColdNotification);
    }
    Byte = static_cast<UINT8>(Current | kColdSet);
  } else { // ResetTypeGlobal
    UINT32 GpioIoBase = MemRead32(Lpc + LPC_GPIO_BASE) & 0xFFFFFFFE;
    PrepareGpioForGlobalReset(Family, GpioIoBase);
    MemOr32(Lpc + LPC_AC, kAcGlobalResetBit);
    Byte = static_cast<UINT8>(Current | kColdSet);
  }

  if (ResetSupport != nullptr) {
    ResetSupport->PrepareForReset();
  }
  PortWrite8(RESET_CONTROL_PORT, Byte);
}
