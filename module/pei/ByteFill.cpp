// Byte filling.
#include "pei/ByteFill.h"

VOID *FillBytes(VOID *Buffer, UINTN ByteCount, UINT8 FillValue) {
  // Volatile keeps the stores byte-wide and keeps the compiler from calling a memset that the
  // freestanding image does not have.
  auto *Bytes = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < ByteCount; ++Index) {
    Bytes[Index] = FillValue;
  }
  return Buffer;
}

VOID *ZeroBytes(VOID *Buffer, UINTN ByteCount) {
  return FillBytes(Buffer, ByteCount, 0);
}
