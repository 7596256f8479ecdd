// The consumer PEIM of the integration test: it provides the platform PPIs, finds
// COPROCESSOR_BOOT_PPI through the PEI Foundation, calls each slot and reports on the debug
// console, one line per finding, then ends the QEMU run.
#include "CoprocessorBootPpi.h"
#include "DebugConsole.h"
#include "FwCfg.h"
#include "PlatformPpis.h"
#include "PmTimerStall.h"
#include "Ports.h"

namespace {

constexpr UINT32 kNoReset = 0;

VOID Line(const char *Text) {
  ConsoleText("cpboot-consumer: ");
  ConsoleText(Text);
}

// " stalls N elapsed_ms M" from the Stall counts of the slot just called.
VOID StallReport() {
  ConsoleText(" stalls ");
  ConsoleDecimal(StallCalls());
  ConsoleText(" elapsed_ms ");
  ConsoleDecimal(StallTicks() / kPmTicksPerMillisecond);
  ConsoleText("\n");
}

} // namespace

extern "C" EFI_STATUS EFIAPI CoprocessorBootConsumerEntry(EFI_PEI_FILE_HANDLE /*FileHandle*/,
                                                          CONST EFI_PEI_SERVICES **PeiServices) {
  Line("entry ");
  ConsoleHex(reinterpret_cast<UINTN>(&CoprocessorBootConsumerEntry));
  ConsoleText(" services ");
  ConsoleHex(reinterpret_cast<UINTN>(PeiServices));
  ConsoleText("\n");
  if (!StartPmTimer()) {
    Line("the ACPI PM timer is not enabled\n");
    QemuExit(kExitFailed);
  }
  VOID *Found = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &ConsumerStallPpiGuid, 0, nullptr, &Found);
  Line("a Stall PPI before ours: status ");
  ConsoleHex(Status);
  ConsoleText("\n");
  Status = (*PeiServices)->InstallPpi(PeiServices, PlatformPpiList);
  Line("installed Stall (PM timer at port ");
  ConsoleHex(PmTimerPort());
  ConsoleText("), policy and reset-support PPIs, status ");
  ConsoleHex(Status);
  ConsoleText("\n");

  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  VOID *Interface = nullptr;
  Status =
      (*PeiServices)
          ->LocatePpi(PeiServices, &ConsumerCoprocessorBootPpiGuid, 0, &Descriptor, &Interface);
  if (Status != EFI_SUCCESS || Descriptor == nullptr || Interface == nullptr) {
    Line("COPROCESSOR_BOOT_PPI not found, status ");
    ConsoleHex(Status);
    ConsoleText("\n");
    QemuExit(kExitFailed);
  }
  auto *Ppi = static_cast<CONST COPROCESSOR_BOOT_PPI *>(Interface);
  Line("ppi at ");
  ConsoleHex(reinterpret_cast<UINTN>(Ppi));
  ConsoleText(" flags ");
  ConsoleHex(Descriptor->Flags);
  ConsoleText(" revision ");
  ConsoleDecimal(Ppi->Revision);
  ConsoleText("\n");

  UINT64 Mm7 = ReadMm7Register();
  Line("mm7 ");
  ConsoleHex(Mm7);
  ConsoleText(" services ");
  ConsoleHex(reinterpret_cast<UINTN>(PeiServices));
  if ((Mm7 & 0xFFFFFFFFu) != reinterpret_cast<UINTN>(PeiServices)) {
    // The module keeps the pointer it was given at its entry: with a stale one its services
    // would reach a services table that is no longer there.
    ConsoleText(" differ: the slots are not called\n");
    QemuExit(kExitFinished);
  }
  ConsoleText(" same\n");

  ResetStallCounts();
  UINT32 Ready = Ppi->WaitForCoprocessorReady(PeiServices, Ppi);
  Line("slot 0 result ");
  ConsoleHex(Ready);
  StallReport();

  ResetStallCounts();
  UINT8 Flag = 0;
  Status = Ppi->CheckCoprocessorBootStatus(PeiServices, Ppi, &Flag);
  Line("slot 1 status ");
  ConsoleHex(Status);
  ConsoleText(" flag ");
  ConsoleDecimal(Flag);
  StallReport();

  ResetStallCounts();
  Status = Ppi->NotifyMemoryReady(PeiServices, Ppi, 0, 0, 0);
  Line("slot 2 status ");
  ConsoleHex(Status);
  StallReport();

  Status = Ppi->PerformCoprocessorAction(PeiServices, 0);
  Line("slot 3 action 0 status ");
  ConsoleHex(Status);
  ConsoleText("\n");

  UINT32 Action = ReadFwCfgNumber("opt/cpboot/reset-action", kNoReset);
  if (Action != kNoReset) {
    Line("slot 3 action ");
    ConsoleDecimal(Action);
    ConsoleText("\n");
    Status = Ppi->PerformCoprocessorAction(PeiServices, static_cast<UINT8>(Action));
    Line("slot 3 returned without a reset, status ");
    ConsoleHex(Status);
    ConsoleText("\n");
    QemuExit(kExitFailed);
  }
  Line("done\n");
  QemuExit(kExitFinished);
}
