// Slot 0: the readiness wait.
#include "handshake/CoprocessorBootServices.h"
#include "handshake/CoprocessorStatus.h"
#include "handshake/StallWait.h"
#include "hw/Mmio.h"
#include "hw/PcieConfig.h"
#include "hw/Registers.h"
#include "pei/ConsumedPpis.h"

namespace {
constexpr UINT32 kReady = 1u << 16;
constexpr UINT32 kReadinessValue = 0x3F;
// Together with the 1000 us step this bounds the requested stall time at 5000 * 1000 us, 5
// seconds.
constexpr UINT32 kMaxWaits = 5000;
constexpr UINTN kWaitMicroseconds = 1000;
} // namespace

UINT32 EFIAPI WaitForCoprocessorReady(CONST EFI_PEI_SERVICES **PeiServices,
                                      CONST COPROCESSOR_BOOT_PPI * /*This*/) {
  UINTN Cp = PcieConfigAddress(CoprocessorInterface.Bus, CoprocessorInterface.Device,
                               CoprocessorInterface.Function);
  UINT32 Readiness = MemRead32(Cp + CP_READINESS);
  // An absent function reads all ones, so bits 15:12 are not 0 and the call ends here with 0,
  // before any Stall.
  if (IsStandAside(MemRead32(Cp + CP_STATUS))) {
    return 0;
  }

  EFI_STATUS LookupStatus; // not looked at: a failed lookup gives NULL
  CONST EFI_PEI_STALL_PPI *StallPpi = LocateStallPpi(&LookupStatus);

  UINT32 WaitsLeft = kMaxWaits;
  // When the first read already has bit 16 set, the loop is skipped and the value is returned even
  // without a Stall PPI.
  while ((Readiness & kReady) == 0 && WaitsLeft != 0) {
    if (StallPpi == nullptr) {
      return 0; // no way to wait: the same result as a timeout
    }
    StallFor(PeiServices, StallPpi, kWaitMicroseconds);
    Readiness = MemRead32(Cp + CP_READINESS);
    --WaitsLeft;
  }
  // Bit 16 is masked off and bits 5:0 are kept: 0x10025 gives 0x25.
  return WaitsLeft != 0 ? (Readiness & kReadinessValue) : 0;
}
