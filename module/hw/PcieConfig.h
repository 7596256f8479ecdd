// PCI Express enhanced configuration access (ECAM).
#pragma once

#include "Pi/PiBase.h"

// The ECAM base found in HB_ECAM_BASE, or 0 while it has not been found. The module's only
// writable global; it lies in flash when the module executes in place, so a store into it may not
// take effect, and nothing depends on it taking effect.
extern "C" __attribute__((section(".data"))) UINT32 EcamBaseCache;

// Returns the address of byte 0 of the 4 KiB configuration space of Bus:Device.Function, computed
// in 32 bits with no masking of the arguments: base + (Bus << 20) + (Device << 15) +
// (Function << 12). When EcamBaseCache is 0 the base is found first: with interrupts disabled,
// 0x80000060 is written to port 0xCF8 and port 0xCFC read; bits 31:26 of that value are the base,
// which is then stored into EcamBaseCache (after the interrupt state has been restored) and used by
// this call whatever became of the store. A base of 0 is used as it is and leaves the cache at 0.
UINTN PcieConfigAddress(UINTN Bus, UINTN Device, UINTN Function);
