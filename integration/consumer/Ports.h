// IA-32 port instructions and the MM7 read of the consumer, one instruction each.
#pragma once

#include "Pi/PiBase.h"

inline UINT8 InPort8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline UINT32 InPort32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline VOID OutPort8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

inline VOID OutPort16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}

inline VOID OutPort32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

// The 64-bit content of MM7.
inline UINT64 ReadMm7Register() {
  UINT64 Value;
  __asm__ __volatile__("movq %%mm7, %0" : "=m"(Value));
  return Value;
}

// A 32-bit read of PCI configuration register Offset of bus 0, Device, Function through ports
// 0xCF8 and 0xCFC.
inline UINT32 ReadPciConfig32(UINT32 Device, UINT32 Function, UINT32 Offset) {
  OutPort32(0xCF8, 0x80000000u | (Device << 11) | (Function << 8) | (Offset & 0xFC));
  return InPort32(0xCFC);
}
