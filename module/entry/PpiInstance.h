// The module's one PPI instance and the descriptor that installs it.
#pragma once

#include "CoprocessorBootPpi.h"

// Revision 1 and the four services in slot order; static, never written.
extern "C" CONST COPROCESSOR_BOOT_PPI CoprocessorBootPpi;

// One entry, Flags 0x80000010 (a PPI, end of the list), naming COPROCESSOR_BOOT_PPI_GUID and
// CoprocessorBootPpi.
extern "C" CONST EFI_PEI_PPI_DESCRIPTOR CoprocessorBootPpiDescriptor;
