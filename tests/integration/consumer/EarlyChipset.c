/** @file
  The test platform's early chipset setup.
**/
#include "EarlyChipset.h"

#include "Ports.h"

// Each of the two bases is programmed only when its enable bit is clear, so a second call writes
// nothing and values set earlier stay.
#define HOST_BRIDGE_DEVICE 0
#define PCIEXBAR_LOW 0x60
#define PCIEXBAR_HIGH 0x64
#define PCIEXBAR_ENABLE 0x1
#define ECAM_BASE 0xB0000000u // 256 MiB below the 32-bit PCI window, as OVMF places it

#define LPC_DEVICE 31
#define ACPI_BASE_REGISTER 0x40
#define ACPI_CONTROL_REGISTER 0x44
#define ACPI_ENABLE 0x80
#define ACPI_IO_BASE 0x600

BOOLEAN ProgramEarlyChipset(VOID) {
  BOOLEAN Wrote = FALSE;
  UINT32 Control;
  if ((ReadPciConfig32(HOST_BRIDGE_DEVICE, 0, PCIEXBAR_LOW) & PCIEXBAR_ENABLE) == 0) {
    // The high half goes first, so the window is never enabled with a stale upper address.
    WritePciConfig32(HOST_BRIDGE_DEVICE, 0, PCIEXBAR_HIGH, 0);
    WritePciConfig32(HOST_BRIDGE_DEVICE, 0, PCIEXBAR_LOW, ECAM_BASE | PCIEXBAR_ENABLE);
    Wrote = TRUE;
  }
  Control = ReadPciConfig32(LPC_DEVICE, 0, ACPI_CONTROL_REGISTER);
  if ((Control & ACPI_ENABLE) == 0) {
    // The base is in place before the enable bit turns decoding on; the OR keeps the other control
    // bits.
    WritePciConfig32(LPC_DEVICE, 0, ACPI_BASE_REGISTER, ACPI_IO_BASE);
    WritePciConfig32(LPC_DEVICE, 0, ACPI_CONTROL_REGISTER, Control | ACPI_ENABLE);
    Wrote = TRUE;
  }
  return Wrote;
}
