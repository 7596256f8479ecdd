/* A PEIM's use of the public headers, as an integrator writes it in C: the GUID variables that a
   framework's build defines from the package declarations, the three PPIs a platform installs for
   the module, and calls of all four slots of COPROCESSOR_BOOT_PPI. Compiled (not run) by
   PublicHeadersTest.sh in C99 and C++, on the project's Pi/ headers and, with
   -DUSE_FRAMEWORK_HEADERS, after a framework's PiPei.h. */
#if defined(USE_FRAMEWORK_HEADERS)
#include <PiPei.h>
#endif

#include "CoprocessorBootPpi.h"
#include "CoprocessorPolicyPpi.h"
#include "DoorbellHob.h"
#include "ResetSupportPpi.h"

EFI_GUID gCoprocessorBootPpiGuid = COPROCESSOR_BOOT_PPI_GUID_VALUE;
EFI_GUID gCoprocessorPolicyPpiGuid = COPROCESSOR_POLICY_PPI_GUID_VALUE;
EFI_GUID gResetSupportPpiGuid = RESET_SUPPORT_PPI_GUID_VALUE;
EFI_GUID gDoorbellHobGuid = DOORBELL_HOB_GUID_VALUE;

static VOID EFIAPI NotifyResetType(UINT32 ResetType) {
  (VOID) ResetType;
}

static VOID EFIAPI PrepareForReset(VOID) {}

static CONST COPROCESSOR_POLICY_PPI mPolicy = {0, 0};
static CONST RESET_SUPPORT_PPI mResetSupport = {NotifyResetType, 0, 0, PrepareForReset};

CONST EFI_PEI_PPI_DESCRIPTOR mPlatformPpis[2] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &gCoprocessorPolicyPpiGuid, (VOID *)&mPolicy},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gResetSupportPpiGuid,
     (VOID *)&mResetSupport},
};

#if defined(__cplusplus)
extern "C" {
#endif
EFI_STATUS EFIAPI CallAllSlots(CONST EFI_PEI_SERVICES **PeiServices);
UINT32 DoorbellValueOf(CONST VOID *Hob);
#if defined(__cplusplus)
}
#endif

EFI_STATUS EFIAPI CallAllSlots(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Interface = 0;
  CONST COPROCESSOR_BOOT_PPI *Ppi;
  UINT32 Ready;
  UINT8 Flag = 0;
  EFI_STATUS Status;

  Status = (*PeiServices)->InstallPpi(PeiServices, mPlatformPpis);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  Status = (*PeiServices)->LocatePpi(PeiServices, &gCoprocessorBootPpiGuid, 0, 0, &Interface);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  Ppi = (CONST COPROCESSOR_BOOT_PPI *)Interface;
  if (Ppi->Revision != COPROCESSOR_BOOT_PPI_REVISION) {
    return Status;
  }
  Ready = Ppi->WaitForCoprocessorReady(PeiServices, Ppi);
  Status = Ppi->CheckCoprocessorBootStatus(PeiServices, Ppi, &Flag);
  Status = Ppi->NotifyMemoryReady(PeiServices, Ppi, (UINT8)Ready, 0x12345678u, 0);
  return Ppi->PerformCoprocessorAction(PeiServices, Flag);
}

UINT32 DoorbellValueOf(CONST VOID *Hob) {
  CONST DOORBELL_HOB *Doorbell = (CONST DOORBELL_HOB *)Hob;
  if (Doorbell->Header.Header.HobType != EFI_HOB_TYPE_GUID_EXTENSION ||
      Doorbell->Header.Header.HobLength != sizeof(DOORBELL_HOB)) {
    return 0;
  }
  return Doorbell->Data.Value;
}
