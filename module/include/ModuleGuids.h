// GUIDs of the PPIs that the module consumes and of the HOB that it produces.
#pragma once

#include "Pi/PiBase.h"

extern "C" CONST EFI_GUID EFI_PEI_STALL_PPI_GUID;      // 1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56
extern "C" CONST EFI_GUID COPROCESSOR_POLICY_PPI_GUID; // 98191174-0B26-4106-AF02-D04551E8052B
extern "C" CONST EFI_GUID RESET_SUPPORT_PPI_GUID;      // F38D1338-AF7A-4FB6-91DB-1A9C2183570D

// The doorbell HOB's name is only copied and compared, never passed by address to another module:
// as a constant of the program the compiler builds it from immediates, with no copy in the image.
inline constexpr EFI_GUID DOORBELL_HOB_GUID = {
    0x1E94F097, 0x5ACD, 0x4089, {0xB2, 0xE3, 0xB9, 0xA5, 0xC8, 0x79, 0xA7, 0x0C}};
