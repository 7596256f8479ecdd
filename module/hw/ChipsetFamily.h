// Chipset family detection by the LPC bridge's PCI device ID.
#pragma once

#include "Pi/PiBase.h"

using CHIPSET_FAMILY = UINT32;
constexpr CHIPSET_FAMILY ChipsetFamilyBankedGpio = 1;
constexpr CHIPSET_FAMILY ChipsetFamilyPerPinGpio = 2;
constexpr CHIPSET_FAMILY ChipsetFamilyOther = 3;

// Reads the device ID of LpcBridge (0:31.0, offset 0x02, one 16-bit read) on every call and
// returns its family: ChipsetFamilyBankedGpio, ChipsetFamilyPerPinGpio, or ChipsetFamilyOther for
// every ID of neither (0xFFFF, an absent function, included).
CHIPSET_FAMILY GetChipsetFamily();
