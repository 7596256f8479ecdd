// The PPIs of other platform modules that this module consumes (their layouts, as far as the
// module knows them, are in CoprocessorPolicyPpi.h and ResetSupportPpi.h), and their lookup.
#pragma once

#include "CoprocessorPolicyPpi.h"
#include "Pi/PiStallPpi.h"
#include "ResetSupportPpi.h"
#include "pei/ModuleGuids.h"

// Locates instance 0 of the PPI named *Guid through PeiLocatePpi (no descriptor) and stores the
// lookup's status into *Status. Returns the located instance, or NULL when the lookup did not
// succeed.
VOID *LocatePpiOrNull(CONST EFI_GUID *Guid, EFI_STATUS *Status);

// LocatePpiOrNull for the Stall PPI.
CONST EFI_PEI_STALL_PPI *LocateStallPpi(EFI_STATUS *Status);
