// Bits of CP_STATUS shared by the services.
#pragma once

#include "Pi/PiBase.h"

// TRUE when CP_STATUS tells the host to stand aside: bits 19:16 equal 2, or bits 15:12 not 0.
constexpr BOOLEAN IsStandAside(UINT32 CpStatus) {
  return ((CpStatus & 0xF0000) == 0x20000 || (CpStatus & 0xF000) != 0) ? TRUE : FALSE;
}
