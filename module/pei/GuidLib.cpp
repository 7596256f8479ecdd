// GUID comparison.
#include "pei/GuidLib.h"

namespace {

// A 32-bit load with no alignment assumed.
UINT32 LoadUnaligned32(CONST UINT8 *Bytes) {
  UINT32 Value;
  // Copying bytes avoids dereferencing a cast pointer, which is undefined for a misaligned
  // address.
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

} // namespace

UINT64 LoadUnaligned64(CONST VOID *Buffer) {
  CONST auto *Bytes = static_cast<CONST UINT8 *>(Buffer);
  UINT64 Low = LoadUnaligned32(Bytes);
  UINT64 High = LoadUnaligned32(Bytes + 4);
  // High is already 64 bits wide, so the shift keeps its bits: words 1 and 2 give
  // 0x0000000200000001.
  return Low | (High << 32);
}

BOOLEAN GuidsEqual(CONST EFI_GUID *Guid1, CONST EFI_GUID *Guid2) {
  CONST auto *Bytes1 = reinterpret_cast<CONST UINT8 *>(Guid1);
  CONST auto *Bytes2 = reinterpret_cast<CONST UINT8 *>(Guid2);
  if (LoadUnaligned64(Bytes1) != LoadUnaligned64(Bytes2)) {
    return FALSE;
  }
  // Offset 8 starts Data4, so this half compares Data4 alone.
  return LoadUnaligned64(Bytes1 + 8) == LoadUnaligned64(Bytes2 + 8) ? TRUE : FALSE;
}
