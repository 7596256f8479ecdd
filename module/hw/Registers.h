// The register map of the module: every PCI function, configuration register, fixed memory address
// and I/O port that it touches. The meaning of the bits is documented where each register is used.
#pragma once

#include "Pi/PiBase.h"

// PCI functions, as bus, device, function.
struct PCI_FUNCTION {
  UINTN Bus;
  UINTN Device;
  UINTN Function;
};
constexpr PCI_FUNCTION HostBridge = {0, 0, 0};
constexpr PCI_FUNCTION CoprocessorInterface = {0, 22, 0};
constexpr PCI_FUNCTION LpcBridge = {0, 31, 0};

// HostBridge configuration registers.
constexpr UINT32 HB_ECAM_BASE = 0x60;                      // read through 0xCF8/0xCFC only
constexpr UINT32 HB_ECAM_BASE_CONFIG_ADDRESS = 0x80000060; // enable, 0:0.0, register 0x60
constexpr UINT32 HB_ECAM_BASE_MASK = 0xFC000000;           // bits 31:26
constexpr UINT32 HB_CP_MEMORY_BASE_LOW = 0x70;
constexpr UINT32 HB_CP_MEMORY_BASE_HIGH = 0x74;

// CoprocessorInterface configuration registers, 32 bits each.
constexpr UINT32 CP_STATUS = 0x40;
constexpr UINT32 CP_READINESS = 0x44;
constexpr UINT32 CP_BOOT_STATUS = 0x48;
constexpr UINT32 CP_HOST_MESSAGE = 0x4C;

// LpcBridge configuration registers.
constexpr UINT32 LPC_DEVICE_ID = 0x02; // 16 bits
constexpr UINT32 LPC_GPIO_BASE = 0x48; // 32 bits; bit 0 cleared gives GpioIoBase
constexpr UINT32 LPC_A2 = 0xA2;        // 16 bits
constexpr UINT32 LPC_AC = 0xAC;        // 32 bits; bits 18 and 20 take part in resets

// The doorbell block.
constexpr UINTN DOORBELL_BASE = 0xFED70000;
constexpr UINTN DB_COMMAND = DOORBELL_BASE + 0x0C;
constexpr UINTN DB_CONTROL = DOORBELL_BASE + 0x40;
constexpr UINTN DB_STATUS = DOORBELL_BASE + 0x44;
constexpr UINTN DB_DATA = DOORBELL_BASE + 0x80; // 64 bits: high half at + 4

// I/O ports.
constexpr UINT16 PCI_CONFIG_ADDRESS_PORT = 0xCF8;
constexpr UINT16 PCI_CONFIG_DATA_PORT = 0xCFC;
constexpr UINT16 RESET_CONTROL_PORT = 0xCF9;

// General-purpose I/O registers, as offsets from GpioIoBase.
constexpr UINT32 GPIO_BANKED_USE_SELECT = 0x00; // banked family: bit per pin, 1 = GPIO
constexpr UINT32 GPIO_BANKED_IO_SELECT = 0x04;  // banked family: bit per pin, 0 = output
constexpr UINT32 GPIO_BANKED_LEVEL = 0x0C;      // banked family: bit per pin, output level
constexpr UINT32 GPIO_PER_PIN_PIN30 = 0x1F0;    // per-pin family: pin 30's own register
constexpr UINT32 GPIO_RESET_CONTROL = 0x60;     // every family: bit 30 set before a global reset
constexpr UINT32 GPIO_PIN30_MASK = 0x40000000;
