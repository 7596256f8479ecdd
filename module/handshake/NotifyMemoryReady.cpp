// Slot 2: the memory-ready notification and the doorbell exchange.
#include "DoorbellHob.h"
#include "handshake/CoprocessorBootServices.h"
#include "handshake/CoprocessorStatus.h"
#include "handshake/HandshakeSteps.h"
#include "handshake/StallWait.h"
#include "hw/ChipsetFamily.h"
#include "hw/Mmio.h"
#include "hw/PcieConfig.h"
#include "hw/Registers.h"
#include "pei/ByteFill.h"
#include "pei/ConsumedPpis.h"
#include "pei/GuidLib.h"
#include "pei/HobLib.h"
#include "pei/ModuleGuids.h"
#include "pei/PeiServicesLib.h"

namespace {

constexpr UINT32 kDbStatusPresent = 1u << 0;
constexpr UINT32 kDbStatusReady = 1u << 1;
constexpr UINT32 kDbCommandSend = 3;
constexpr UINT32 kDoorbellModeWithControl = 0x20;
constexpr UINT32 kDoorbellStepMicroseconds = 140;
// Each doorbell poll goes on while the time already waited is at most its limit: 49999 us for
// readiness, 9999 us for completion, in steps of 140 us. Counted as polls: 358 and 72.
constexpr UINT32 PollsWithin(UINT32 LimitMicroseconds) {
  return LimitMicroseconds / kDoorbellStepMicroseconds + 1;
}
constexpr UINT32 kReadyPolls = PollsWithin(49999);
constexpr UINT32 kCompletionPolls = PollsWithin(9999);
static_assert(kReadyPolls == 358 && kCompletionPolls == 72, "doorbell poll counts");
constexpr UINTN kSettleMicroseconds = 1100;
constexpr UINTN kAnswerStepMicroseconds = 1000;
constexpr UINT32 kMaxAnswerWaits = 5000;
constexpr UINT32 kAnswered = 0x0FFFFFFF; // above this: any of bits 31:28 set
constexpr UINT8 kMemoryStatusClosesGate = 1;

// The message: bit 28 set, MemoryStatus bits 6:5 -> 30:29, 3:0 -> 27:24, 7 -> 23, and the
// co-processor memory base in megabytes (16 bits) in bits 15:0.
UINT32 MemoryReadyMessage(UINT8 MemoryStatus, UINT64 CpMemoryBase) {
  UINT32 Megabytes = static_cast<UINT32>(CpMemoryBase >> 20) & 0xFFFF;
  return 0x10000000u + (static_cast<UINT32>(MemoryStatus & 0x6F) << 24) +
         (static_cast<UINT32>(MemoryStatus >> 7) << 23) + Megabytes;
}

// With no Stall PPI a poll cannot wait: it ends after its first read, as at its limit.
BOOLEAN CanWait(CONST EFI_PEI_STALL_PPI *StallPpi) {
  return StallPpi != nullptr ? TRUE : FALSE;
}

// A function of its own, so that its two polls keep the PEI services and Stall PPI pointers and
// their count in registers (inlined, they would reload them from the stack on every poll).
__attribute__((noinline)) VOID DoorbellExchange(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_STALL_PPI *StallPpi,
                                                DOORBELL_HOB *Hob, UINT32 DoorbellValue,
                                                UINT32 DoorbellMode) {
  Hob->Data.Reserved = 0;
  Hob->Data.Value = DoorbellValue;

  // Each poll: a read, and a Stall unless it ended the poll; both counts are above 0, so the test
  // of the count comes after the Stall.
  UINT32 Polls = kReadyPolls;
  do {
    if ((MemRead32(DB_STATUS) & kDbStatusReady) != 0) {
      MemWrite64(DB_DATA, Hob->Data.Value);
      MemWrite32(DB_COMMAND, kDbCommandSend);
      if (DoorbellMode == kDoorbellModeWithControl) {
        MemWrite32(DB_CONTROL, 0);
      }
      break;
    }
    if (!CanWait(StallPpi)) {
      break;
    }
    StallFor(PeiServices, StallPpi, kDoorbellStepMicroseconds);
  } while (--Polls != 0);

  Polls = kCompletionPolls;
  do {
    if (MemRead32(DB_COMMAND) == 0 || !CanWait(StallPpi)) {
      break;
    }
    StallFor(PeiServices, StallPpi, kDoorbellStepMicroseconds);
  } while (--Polls != 0);
}

} // namespace

EFI_STATUS CreateDoorbellHob() {
  VOID *NewHob = nullptr;
  if (PeiCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(DOORBELL_HOB), &NewHob) != EFI_SUCCESS ||
      NewHob == nullptr) {
    return EFI_SUCCESS; // nothing was allocated, so nothing is written
  }
  auto *Hob = static_cast<DOORBELL_HOB *>(NewHob);
  StoreConstantGuid<DOORBELL_HOB_GUID>(&Hob->Header.Name);
  ZeroBytes(&Hob->Data, sizeof(Hob->Data));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NotifyMemoryReady(CONST EFI_PEI_SERVICES **PeiServices,
                                    CONST COPROCESSOR_BOOT_PPI * /*This*/, UINT8 MemoryStatus,
                                    UINT32 DoorbellValue, UINT32 DoorbellMode) {
  EFI_STATUS LookupStatus; // not looked at: a failed lookup gives NULL
  VOID *Policy = LocatePpiOrNull(&COPROCESSOR_POLICY_PPI_GUID, &LookupStatus);
  CONST EFI_PEI_STALL_PPI *StallPpi = LocateStallPpi(&LookupStatus);

  UINTN Cp = PcieConfigAddress(CoprocessorInterface.Bus, CoprocessorInterface.Device,
                               CoprocessorInterface.Function);
  if (IsStandAside(MemRead32(Cp + CP_STATUS))) {
    return EFI_SUCCESS;
  }

  // The doorbell gate; without a policy PPI the doorbell counts as disabled.
  if (GetChipsetFamily() == ChipsetFamilyPerPinGpio &&
      (MemRead32(DB_STATUS) & kDbStatusPresent) != 0 && MemoryStatus != kMemoryStatusClosesGate &&
      Policy != nullptr &&
      static_cast<CONST COPROCESSOR_POLICY_PPI *>(Policy)->DoorbellDisabled == 0) {
    CreateDoorbellHob();
    // A HOB of the doorbell name that is too short to hold the doorbell data counts as not found:
    // storing the data through it would overwrite whatever follows it in the list (the next HOB's
    // header, for a 24-byte HOB).
    auto *Hob = static_cast<DOORBELL_HOB *>(FindFirstGuidHob(&DOORBELL_HOB_GUID));
    if (Hob != nullptr && Hob->Header.Header.HobLength >= sizeof(DOORBELL_HOB)) {
      DoorbellExchange(PeiServices, StallPpi, Hob, DoorbellValue, DoorbellMode);
    }
  }

  UINTN Hb = PcieConfigAddress(HostBridge.Bus, HostBridge.Device, HostBridge.Function);
  UINT64 Low = MemRead32(Hb + HB_CP_MEMORY_BASE_LOW);
  UINT64 High = MemRead32(Hb + HB_CP_MEMORY_BASE_HIGH);
  MemAndThenOr32(Cp + CP_HOST_MESSAGE, 0, MemoryReadyMessage(MemoryStatus, (High << 32) | Low));

  if (CanWait(StallPpi)) {
    StallFor(PeiServices, StallPpi, kSettleMicroseconds);
  }

  UINT32 Status = MemRead32(Cp + CP_STATUS);
  for (UINT32 WaitsLeft = kMaxAnswerWaits;
       Status <= kAnswered && WaitsLeft != 0 && CanWait(StallPpi); --WaitsLeft) {
    StallFor(PeiServices, StallPpi, kAnswerStepMicroseconds);
    Status = MemRead32(Cp + CP_STATUS);
  }

  PerformCoprocessorAction(nullptr, static_cast<UINT8>((Status >> 25) & 7));
  return EFI_SUCCESS;
}
