// The PPIs that the platform owes the module, as this test platform provides them: the Stall PPI
// on the power-management timer, COPROCESSOR_POLICY_PPI (doorbell disabled) and RESET_SUPPORT_PPI
// (each function reports its call on the debug console).
#pragma once

#include "Pi/PiPeiServices.h"

// The list of the three descriptors, for InstallPpi.
extern "C" CONST EFI_PEI_PPI_DESCRIPTOR PlatformPpiList[3];

// The GUIDs that the consumer uses.
extern "C" CONST EFI_GUID ConsumerStallPpiGuid;
extern "C" CONST EFI_GUID ConsumerPolicyPpiGuid;
extern "C" CONST EFI_GUID ConsumerResetSupportPpiGuid;
extern "C" CONST EFI_GUID ConsumerCoprocessorBootPpiGuid;
