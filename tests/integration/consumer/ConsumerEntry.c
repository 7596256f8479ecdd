/** @file
  The consumer PEIM of the integration test, written in C as an integrator writes a PEIM that
  calls COPROCESSOR_BOOT_PPI. It provides the platform PPIs, finds the PPI through the PEI
  Foundation, calls the slots and reports on the debug console, one line per finding, then ends
  the QEMU run. It takes one of two roads:
  - dispatched after permanent memory is installed, it calls every slot from its entry;
  - dispatched before memory (listed in the apriori file after the module and the MM7 keeper), it
    calls slots 0 and 1 from its entry and registers a notification on the permanent-memory PPI,
    from which it calls slot 2 and the rest once MM7 holds the services pointer of that moment.
**/
#include "ConsumerGuids.h"
#include "CoprocessorBootPpi.h"
#include "DebugConsole.h"
#include "DoorbellHob.h"
#include "EarlyChipset.h"
#include "FwCfg.h"
#include "Pi/PiHob.h"
#include "PlatformPpis.h"
#include "PmTimerStall.h"
#include "Ports.h"

#define NO_RESET 0
// The HOB walk gives up past this many bytes: the list of a PEI phase is far shorter.
#define MAX_HOB_LIST_BYTES 0x400000

EFI_STATUS EFIAPI CoprocessorBootConsumerEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                               CONST EFI_PEI_SERVICES **PeiServices);

// " stalls N elapsed_ms M" from the Stall counts of the slot just called.
static VOID StallReport(VOID) {
  ConsoleText(" stalls ");
  ConsoleDecimal(StallCalls());
  ConsoleText(" elapsed_ms ");
  ConsoleDecimal(StallTicks() / PM_TICKS_PER_MILLISECOND);
  ConsoleText("\n");
}

// Reports MM7 beside PeiServices. Returns TRUE when bits 31:0 of MM7 hold PeiServices: only then
// may a service of the module run, as it reaches the PEI Foundation through MM7.
static BOOLEAN Mm7HoldsServices(CONST EFI_PEI_SERVICES **PeiServices) {
  UINT64 Mm7 = ReadMm7Register();
  ConsoleLine("mm7 ");
  ConsoleHex(Mm7);
  ConsoleText(" services ");
  ConsoleHex((UINTN)PeiServices);
  if ((Mm7 & 0xFFFFFFFFu) != (UINTN)PeiServices) {
    // With a stale pointer the module's services would reach a services table that is no longer
    // there.
    ConsoleText(" differ: the slots are not called\n");
    return FALSE;
  }
  ConsoleText(" same\n");
  return TRUE;
}

static CONST COPROCESSOR_BOOT_PPI *LocateBootPpi(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = NULL;
  VOID *Interface = NULL;
  CONST COPROCESSOR_BOOT_PPI *Ppi;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &gCoprocessorBootPpiGuid, 0, &Descriptor, &Interface);
  if (Status != EFI_SUCCESS || Descriptor == NULL || Interface == NULL) {
    ConsoleLine("COPROCESSOR_BOOT_PPI not found, status ");
    ConsoleHex(Status);
    ConsoleText("\n");
    QemuExit(CONSUMER_EXIT_FAILED);
  }
  Ppi = (CONST COPROCESSOR_BOOT_PPI *)Interface;
  ConsoleLine("ppi at ");
  ConsoleHex((UINTN)Ppi);
  ConsoleText(" flags ");
  ConsoleHex(Descriptor->Flags);
  ConsoleText(" revision ");
  ConsoleDecimal(Ppi->Revision);
  ConsoleText("\n");
  return Ppi;
}

static VOID CallSlots0And1(CONST EFI_PEI_SERVICES **PeiServices, CONST COPROCESSOR_BOOT_PPI *Ppi) {
  UINT32 Ready;
  UINT8 Flag = 0;
  EFI_STATUS Status;

  ResetStallCounts();
  Ready = Ppi->WaitForCoprocessorReady(PeiServices, Ppi);
  ConsoleLine("slot 0 result ");
  ConsoleHex(Ready);
  StallReport();

  ResetStallCounts();
  Status = Ppi->CheckCoprocessorBootStatus(PeiServices, Ppi, &Flag);
  ConsoleLine("slot 1 status ");
  ConsoleHex(Status);
  ConsoleText(" flag ");
  ConsoleDecimal(Flag);
  StallReport();
}

static BOOLEAN GuidEqual(CONST EFI_GUID *Guid1, CONST EFI_GUID *Guid2) {
  CONST UINT8 *Bytes1 = (CONST UINT8 *)Guid1;
  CONST UINT8 *Bytes2 = (CONST UINT8 *)Guid2;
  UINT32 Index;
  for (Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (Bytes1[Index] != Bytes2[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Reports the HOB list of this moment and the doorbell HOB in it: "hob list at A doorbell hob
// absent" or "... doorbell hob at H value V".
static VOID ReportDoorbellHob(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *HobList = NULL;
  CONST UINT8 *Hob;
  UINTN Walked = 0;
  CONST DOORBELL_HOB *Found = NULL;
  if ((*PeiServices)->GetHobList(PeiServices, &HobList) != EFI_SUCCESS || HobList == NULL) {
    ConsoleLine("no hob list\n");
    return;
  }
  Hob = (CONST UINT8 *)HobList;
  while (Walked < MAX_HOB_LIST_BYTES) {
    CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < 8) {
      break;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        Header->HobLength >= sizeof(DOORBELL_HOB) &&
        GuidEqual(&((CONST EFI_HOB_GUID_TYPE *)Hob)->Name, &gDoorbellHobGuid)) {
      Found = (CONST DOORBELL_HOB *)Hob;
      break;
    }
    Walked += Header->HobLength;
    Hob += Header->HobLength;
  }
  ConsoleLine("hob list at ");
  ConsoleHex((UINTN)HobList);
  if (Found == NULL) {
    ConsoleText(" doorbell hob absent\n");
    return;
  }
  ConsoleText(" doorbell hob at ");
  ConsoleHex((UINTN)Found);
  ConsoleText(" value ");
  ConsoleHex(Found->Data.Value);
  ConsoleText("\n");
}

// Slot 2, the doorbell HOB, slot 3 with action 0 and then with the action that fw_cfg names, if
// any; ends the run.
static VOID CallSlots2And3(CONST EFI_PEI_SERVICES **PeiServices, CONST COPROCESSOR_BOOT_PPI *Ppi) {
  EFI_STATUS Status;
  UINT32 Action;

  ResetStallCounts();
  Status = Ppi->NotifyMemoryReady(PeiServices, Ppi, 0, 0, 0);
  ConsoleLine("slot 2 status ");
  ConsoleHex(Status);
  StallReport();
  ReportDoorbellHob(PeiServices);

  Status = Ppi->PerformCoprocessorAction(PeiServices, 0);
  ConsoleLine("slot 3 action 0 status ");
  ConsoleHex(Status);
  ConsoleText("\n");

  Action = ReadFwCfgNumber("opt/cpboot/reset-action", NO_RESET);
  if (Action != NO_RESET) {
    ConsoleLine("slot 3 action ");
    ConsoleDecimal(Action);
    ConsoleText("\n");
    Status = Ppi->PerformCoprocessorAction(PeiServices, (UINT8)Action);
    ConsoleLine("slot 3 returned without a reset, status ");
    ConsoleHex(Status);
    ConsoleText("\n");
    QemuExit(CONSUMER_EXIT_FAILED);
  }
  ConsoleLine("done\n");
  QemuExit(CONSUMER_EXIT_FINISHED);
}

// The notification on the permanent-memory PPI, on the road before memory. PI leaves open in
// which order the notifications on one PPI run, so this one may come before the MM7 keeper's:
// it checks MM7 first and calls the module only when MM7 holds the services pointer it was given.
static EFI_STATUS EFIAPI MemoryInstalledNotify(EFI_PEI_SERVICES **PeiServices,
                                               EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                               VOID *Ppi) {
  CONST EFI_PEI_SERVICES **Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  CONST COPROCESSOR_BOOT_PPI *BootPpi;
  (VOID) NotifyDescriptor;
  (VOID) Ppi;
  ConsoleLine("after memory: notification on the permanent-memory PPI, services ");
  ConsoleHex((UINTN)PeiServices);
  ConsoleText("\n");
  BootPpi = LocateBootPpi(Services);
  if (!Mm7HoldsServices(Services)) {
    QemuExit(CONSUMER_EXIT_FINISHED);
  }
  CallSlots2And3(Services, BootPpi);
  return EFI_SUCCESS;
}

static CONST EFI_PEI_NOTIFY_DESCRIPTOR mMemoryInstalledNotifyList = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &gEfiPeiPermanentMemoryInstalledPpiGuid, MemoryInstalledNotify};

EFI_STATUS EFIAPI CoprocessorBootConsumerEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                               CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Found = NULL;
  EFI_STATUS Status;
  BOOLEAN AfterMemory;
  CONST COPROCESSOR_BOOT_PPI *Ppi;
  (VOID) FileHandle;

  ConsoleLine("entry ");
  ConsoleHex((UINTN)&CoprocessorBootConsumerEntry);
  ConsoleText(" services ");
  ConsoleHex((UINTN)PeiServices);
  ConsoleText("\n");
  AfterMemory = (BOOLEAN)((*PeiServices)
                              ->LocatePpi(PeiServices, &gEfiPeiPermanentMemoryInstalledPpiGuid, 0,
                                          NULL, &Found) == EFI_SUCCESS);
  if (!AfterMemory) {
    ConsoleLine("before memory");
    if (ProgramEarlyChipset()) {
      ConsoleText(": programmed the ECAM base and the ACPI I/O base");
    }
    ConsoleText("\n");
  }
  if (!StartPmTimer()) {
    ConsoleLine("the ACPI PM timer is not enabled\n");
    QemuExit(CONSUMER_EXIT_FAILED);
  }
  Status = (*PeiServices)->LocatePpi(PeiServices, &gEfiPeiStallPpiGuid, 0, NULL, &Found);
  ConsoleLine("a Stall PPI before ours: status ");
  ConsoleHex(Status);
  ConsoleText("\n");
  Status = (*PeiServices)->InstallPpi(PeiServices, mPlatformPpiList);
  ConsoleLine("installed Stall (PM timer at port ");
  ConsoleHex(PmTimerPort());
  ConsoleText("), policy and reset-support PPIs, status ");
  ConsoleHex(Status);
  ConsoleText("\n");

  Ppi = LocateBootPpi(PeiServices);
  if (!Mm7HoldsServices(PeiServices)) {
    QemuExit(CONSUMER_EXIT_FINISHED);
  }
  CallSlots0And1(PeiServices, Ppi);
  if (AfterMemory) {
    CallSlots2And3(PeiServices, Ppi);
  }
  ReportDoorbellHob(PeiServices); // the HOB list in temporary memory, for comparison
  Status = (*PeiServices)->NotifyPpi(PeiServices, &mMemoryInstalledNotifyList);
  ConsoleLine("notification on the permanent-memory PPI registered, status ");
  ConsoleHex(Status);
  ConsoleText("\n");
  return EFI_SUCCESS;
}
