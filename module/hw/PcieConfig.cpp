// ECAM addressing, with the base found once through the legacy configuration mechanism.
#include "hw/PcieConfig.h"

#include "hw/Interrupts.h"
#include "hw/PortIo.h"
#include "hw/Registers.h"

// Kept in the image's initialised data so that the image itself holds the 0.
UINT32 EcamBaseCache = 0; // C linkage from the declaration in the header

namespace {

UINT32 FindEcamBase() {
  BOOLEAN State = DisableInterruptsSaveState();
  PortWrite32(PCI_CONFIG_ADDRESS_PORT, HB_ECAM_BASE_CONFIG_ADDRESS);
  UINT32 Base = PortRead32(PCI_CONFIG_DATA_PORT) & HB_ECAM_BASE_MASK;
  RestoreInterruptState(State);
  return Base;
}

} // namespace

UINTN PcieConfigAddress(UINTN Bus, UINTN Device, UINTN Function) {
  UINT32 Base = *static_cast<volatile UINT32 *>(&EcamBaseCache);
  if (Base == 0) {
    Base = FindEcamBase();
    *static_cast<volatile UINT32 *>(&EcamBaseCache) = Base;
  }
  return Base + (static_cast<UINT32>(Bus) << 20) + (static_cast<UINT32>(Device) << 15) +
         (static_cast<UINT32>(Function) << 12);
}
