// GUIDs of the PPIs that the module consumes and of the HOB that it produces, as the module's own
// constants. The public headers declare the policy and reset-support GUIDs.
#pragma once

#include "CoprocessorPolicyPpi.h"
#include "DoorbellHob.h"
#include "Pi/PiBase.h"
#include "ResetSupportPpi.h"

extern "C" CONST EFI_GUID EFI_PEI_STALL_PPI_GUID; // 1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56

// The doorbell HOB's name is only copied and compared, never passed by address to another module:
// as a constant of the program the compiler builds it from immediates, with no copy in the image.
inline constexpr EFI_GUID DOORBELL_HOB_GUID = DOORBELL_HOB_GUID_VALUE;
