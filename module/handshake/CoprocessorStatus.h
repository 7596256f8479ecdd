// Bits of CP_STATUS shared by the services.
#pragma once

#include "Pi/PiBase.h"

// TRUE when CP_STATUS tells the host to stand aside: bits 19:16 equal 2, or bits 15:12 not 0.
constexpr BOOLEAN IsStandAside(UINT32 CpStatus) {
  return ((CpStatus & 0xF0000) == 0x20000 || (CpStatus & 0xF000) != 0) ? TRUE : FALSE;
}

// TRUE when a 32-bit configuration register of the co-processor interface read all ones. That is
// what a PCI function that is absent or hidden answers, so the value is no report of the
// co-processor's: every bit looks set, bits that ask for a reset included. The services treat it
// as "no co-processor answers" and never act on its bits.
constexpr BOOLEAN NoCoprocessorAnswers(UINT32 RegisterValue) {
  return RegisterValue == 0xFFFFFFFFu ? TRUE : FALSE;
}
