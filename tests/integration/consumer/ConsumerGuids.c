/** @file
  The GUID variables of the consumer, defined as a PI framework's build defines them from the
  package declarations: the module's four from the value macros of its public headers.
**/
#include "ConsumerGuids.h"

#include "CoprocessorBootPpi.h"
#include "CoprocessorPolicyPpi.h"
#include "DoorbellHob.h"
#include "Pi/PiPermanentMemoryPpi.h"
#include "ResetSupportPpi.h"

EFI_GUID gCoprocessorBootPpiGuid = COPROCESSOR_BOOT_PPI_GUID_VALUE;
EFI_GUID gCoprocessorPolicyPpiGuid = COPROCESSOR_POLICY_PPI_GUID_VALUE;
EFI_GUID gResetSupportPpiGuid = RESET_SUPPORT_PPI_GUID_VALUE;
EFI_GUID gDoorbellHobGuid = DOORBELL_HOB_GUID_VALUE;
EFI_GUID gEfiPeiStallPpiGuid = {
    0x1F4C6F90, 0xB06B, 0x48D8, {0xA2, 0x01, 0xBA, 0xE5, 0xF1, 0xCD, 0x7D, 0x56}};
EFI_GUID gEfiPeiPermanentMemoryInstalledPpiGuid = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
