/** @file
  What the public headers of CoprocessorBootPei stand on, in C99 and in C++.

  A platform built with a PI framework includes the framework's PiPei.h before these headers. Its
  PPI descriptor flags (EFI_PEI_PPI_DESCRIPTOR_PPI, a macro of the PI layout) then show that the
  PI base types and the PEI services table are in, and the project's own Pi/ headers are left out.
  Without a framework, the project's Pi/ headers give the same types and layouts.
**/
#ifndef COPROCESSOR_BOOT_BASE_H_
#define COPROCESSOR_BOOT_BASE_H_

#include "Pi/PiLayoutCheck.h"

#if !defined(EFI_PEI_PPI_DESCRIPTOR_PPI)
#include "Pi/PiPeiServices.h"
#endif

// Declarations of data and functions with C linkage, so that C and C++ callers name one symbol.
#if defined(__cplusplus)
#define COPROCESSOR_BOOT_EXTERN_C_BEGIN extern "C" {
#define COPROCESSOR_BOOT_EXTERN_C_END }
#else
#define COPROCESSOR_BOOT_EXTERN_C_BEGIN
#define COPROCESSOR_BOOT_EXTERN_C_END
#endif

#endif
