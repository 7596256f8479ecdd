// Slot 1: the boot-status check.
#include "handshake/CoprocessorBootServices.h"
#include "handshake/CoprocessorStatus.h"
#include "handshake/HandshakeSteps.h"
#include "handshake/StallWait.h"
#include "hw/Mmio.h"
#include "hw/PcieConfig.h"
#include "hw/Registers.h"
#include "pei/ConsumedPpis.h"
#include "reset/ResetPlatform.h"

namespace {
constexpr UINT32 kBootStatusValid = 1u << 8;
constexpr UINT32 kWarmResetRequested = 1u << 7;
constexpr UINT32 kReportToCaller = 1u << 4;
constexpr UINT32 kMaxWaits = 50;
constexpr UINTN kWaitMicroseconds = 1000;

// The caller's Flag byte is optional: a NULL Flag receives nothing.
VOID SetFlag(UINT8 *Flag) {
  if (Flag != nullptr) {
    *Flag = 1;
  }
}
} // namespace

EFI_STATUS ClearLpcA2Bit7() {
  UINTN Lpc = PcieConfigAddress(LpcBridge.Bus, LpcBridge.Device, LpcBridge.Function);
  MemWrite16(Lpc + LPC_A2, static_cast<UINT16>(MemRead16(Lpc + LPC_A2) & 0xFF7F));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckCoprocessorBootStatus(CONST EFI_PEI_SERVICES **PeiServices,
                                             CONST COPROCESSOR_BOOT_PPI * /*This*/, UINT8 *Flag) {
  UINTN Cp = PcieConfigAddress(CoprocessorInterface.Bus, CoprocessorInterface.Device,
                               CoprocessorInterface.Function);
  UINT32 BootStatus = MemRead32(Cp + CP_BOOT_STATUS);

  EFI_STATUS LookupStatus;
  CONST EFI_PEI_STALL_PPI *StallPpi = LocateStallPpi(&LookupStatus);

  UINT32 WaitsLeft = kMaxWaits;
  while ((BootStatus & kBootStatusValid) == 0 && WaitsLeft != 0) {
    if (StallPpi == nullptr) {
      WaitsLeft = 0; // no way to wait: ends as the timeout does
      break;
    }
    StallFor(PeiServices, StallPpi, kWaitMicroseconds);
    BootStatus = MemRead32(Cp + CP_BOOT_STATUS);
    --WaitsLeft;
  }

  // All ones has bit 8 set, so it ends the wait at once. No co-processor answers: a reset could
  // not change that, and would repeat on every boot. Ends as the timeout does.
  if (WaitsLeft != 0 && !NoCoprocessorAnswers(BootStatus)) {
    if ((BootStatus & kWarmResetRequested) != 0) {
      ClearLpcA2Bit7();
      ResetPlatform(ResetTypeWarm);
      return EFI_SUCCESS;
    }
    if ((BootStatus & kReportToCaller) == 0) {
      return LookupStatus;
    }
  }
  SetFlag(Flag); // the timeout, or bit 4
  return LookupStatus;
}
