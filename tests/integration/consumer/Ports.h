/** @file
  IA-32 port instructions, the MM7 read and PCI configuration access of the consumer, one
  instruction (or one address and data pair) each.
**/
#ifndef CONSUMER_PORTS_H_
#define CONSUMER_PORTS_H_

#include "Pi/PiBase.h"

static inline UINT8 InPort8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

static inline UINT32 InPort32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

static inline VOID OutPort8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

static inline VOID OutPort16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}

static inline VOID OutPort32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

// The 64-bit content of MM7, then `emms`, which leaves the x87 register stack empty again.
static inline UINT64 ReadMm7Register(VOID) {
  UINT64 Value;
  __asm__ __volatile__("movq %%mm7, %0\n\temms" : "=m"(Value) : : "memory");
  return Value;
}

// The configuration address of register Offset of bus 0, Device, Function for port 0xCF8.
static inline UINT32 PciConfigAddress(UINT32 Device, UINT32 Function, UINT32 Offset) {
  return 0x80000000u | (Device << 11) | (Function << 8) | (Offset & 0xFC);
}

// A 32-bit read of PCI configuration register Offset through ports 0xCF8 and 0xCFC.
static inline UINT32 ReadPciConfig32(UINT32 Device, UINT32 Function, UINT32 Offset) {
  OutPort32(0xCF8, PciConfigAddress(Device, Function, Offset));
  return InPort32(0xCFC);
}

// A 32-bit write of PCI configuration register Offset through ports 0xCF8 and 0xCFC.
static inline VOID WritePciConfig32(UINT32 Device, UINT32 Function, UINT32 Offset, UINT32 Value) {
  OutPort32(0xCF8, PciConfigAddress(Device, Function, Offset));
  OutPort32(0xCFC, Value);
}

#endif
