// The PPIs of other platform modules that this module consumes, as far as it knows them.
#pragma once

#include "ModuleGuids.h"
#include "Pi/PiStallPpi.h"

// COPROCESSOR_POLICY_PPI: only DoorbellDisabled (offset 1) is read; nothing is written.
struct COPROCESSOR_POLICY_PPI {
  UINT8 Reserved0;
  UINT8 DoorbellDisabled; // 0: the doorbell step may run; anything else: it is skipped
};

// RESET_SUPPORT_PPI: two functions, called with no PEI services or PPI pointer.
using RESET_SUPPORT_NOTIFY_RESET_TYPE = VOID(EFIAPI *)(UINT32 ResetType);
using RESET_SUPPORT_PREPARE_FOR_RESET = VOID(EFIAPI *)();

struct RESET_SUPPORT_PPI {
  RESET_SUPPORT_NOTIFY_RESET_TYPE NotifyResetType; // called with 2 before a cold reset
  VOID *Reserved1;
  VOID *Reserved2;
  RESET_SUPPORT_PREPARE_FOR_RESET PrepareForReset; // called last before every reset write
};

static_assert(__builtin_offsetof(COPROCESSOR_POLICY_PPI, DoorbellDisabled) == 1,
              "DoorbellDisabled at 1");
static_assert(!kIa32Layout || __builtin_offsetof(RESET_SUPPORT_PPI, PrepareForReset) == 12,
              "PrepareForReset at 12");

// Locates instance 0 of the PPI named *Guid through PeiLocatePpi (no descriptor) and stores the
// lookup's status into *Status. Returns the located instance, or NULL when the lookup did not
// succeed.
VOID *LocatePpiOrNull(CONST EFI_GUID *Guid, EFI_STATUS *Status);

// LocatePpiOrNull for the Stall PPI.
CONST EFI_PEI_STALL_PPI *LocateStallPpi(EFI_STATUS *Status);
