/** @file
  The platform PPIs of the test platform.
**/
#include "PlatformPpis.h"

#include "ConsumerGuids.h"
#include "CoprocessorPolicyPpi.h"
#include "DebugConsole.h"
#include "PmTimerStall.h"
#include "ResetSupportPpi.h"

/* The reset callbacks only print, so a call leaves a line in the log and resets nothing. The
   constant interfaces become reachable once the descriptor list is handed to InstallPpi. */
static VOID EFIAPI NotifyResetType(UINT32 ResetType) {
  ConsoleLine("NotifyResetType ");
  ConsoleDecimal(ResetType);
  ConsoleText("\n");
}

static VOID EFIAPI PrepareForReset(VOID) {
  ConsoleLine("PrepareForReset\n");
}

static CONST EFI_PEI_STALL_PPI mStallPpi = {1, PmTimerStall};
static CONST COPROCESSOR_POLICY_PPI mPolicyPpi = {0, 1};
static CONST RESET_SUPPORT_PPI mResetSupportPpi = {NotifyResetType, NULL, NULL, PrepareForReset};

/* InstallPpi walks the list up to the terminate flag, so that flag belongs on the last entry
   alone. */
CONST EFI_PEI_PPI_DESCRIPTOR mPlatformPpiList[3] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiStallPpiGuid, (VOID *)&mStallPpi},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &gCoprocessorPolicyPpiGuid, (VOID *)&mPolicyPpi},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gResetSupportPpiGuid,
     (VOID *)&mResetSupportPpi},
};
