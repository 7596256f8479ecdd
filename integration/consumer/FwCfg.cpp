// QEMU's fw_cfg device through its I/O ports: the selector at 0x510, the data at 0x511.
#include "FwCfg.h"

#include "Ports.h"

namespace {

constexpr UINT16 kSelectorPort = 0x510;
constexpr UINT16 kDataPort = 0x511;
constexpr UINT16 kSignatureKey = 0x0000;
constexpr UINT16 kDirectoryKey = 0x0019;
constexpr UINT32 kNameLength = 56;

// Each read of the data port takes the next byte of the selected item, so the number and order of
// reads matter here and in the callers.
UINT32 ReadBigEndian(unsigned Bytes) {
  UINT32 Value = 0;
  for (unsigned I = 0; I < Bytes; ++I) {
    Value = (Value << 8) | InPort8(kDataPort);
  }
  return Value;
}

} // namespace

UINT32 ReadFwCfgNumber(const char *Name, UINT32 Default) {
  OutPort16(kSelectorPort, kSignatureKey);
  if (ReadBigEndian(4) != 0x51454D55) { // "QEMU"
    return Default;
  }
  OutPort16(kSelectorPort, kDirectoryKey);
  UINT32 Count = ReadBigEndian(4);
  // The cap ends the search even if the device reports an absurd count.
  for (UINT32 Entry = 0; Entry < Count && Entry < 4096; ++Entry) {
    ReadBigEndian(4); // size
    UINT16 Key = static_cast<UINT16>(ReadBigEndian(2));
    ReadBigEndian(2); // reserved
    bool Same = true;
    bool Ended = false;
    // All 56 name bytes are read even after a mismatch, to leave the port at the next entry. Ended
    // stops the indexing of Name past its terminator.
    for (UINT32 I = 0; I < kNameLength; ++I) {
      char C = static_cast<char>(InPort8(kDataPort));
      if (!Ended) {
        Same = Same && C == Name[I];
        Ended = Name[I] == 0;
      }
    }
    if (!Same) {
      continue;
    }
    OutPort16(kSelectorPort, Key);
    UINT32 Value = 0;
    bool Any = false;
    // Eight digits give at most 99999999, which fits 32 bits; further digits are ignored.
    for (unsigned I = 0; I < 8; ++I) {
      UINT8 C = InPort8(kDataPort);
      if (C < '0' || C > '9') {
        break;
      }
      Value = Value * 10 + (C - '0');
      Any = true;
    }
    return Any ? Value : Default;
  }
  return Default;
}
