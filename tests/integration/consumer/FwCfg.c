/** @file
  QEMU's fw_cfg device through its I/O ports: the selector at 0x510, the data at 0x511.
**/
#include "FwCfg.h"

#include "Ports.h"

#define FW_CFG_SELECTOR_PORT 0x510
#define FW_CFG_DATA_PORT 0x511
#define FW_CFG_SIGNATURE_KEY 0x0000
#define FW_CFG_DIRECTORY_KEY 0x0019
#define FW_CFG_NAME_LENGTH 56
#define FW_CFG_MAX_ENTRIES 4096

static UINT32 ReadBigEndian(UINT32 Bytes) {
  UINT32 Value = 0;
  UINT32 Index;
  for (Index = 0; Index < Bytes; ++Index) {
    Value = (Value << 8) | InPort8(FW_CFG_DATA_PORT);
  }
  return Value;
}

// Reads the next directory entry's name and compares it with Name. Returns TRUE when equal.
static BOOLEAN EntryNameIs(CONST CHAR8 *Name) {
  BOOLEAN Same = TRUE;
  BOOLEAN Ended = FALSE;
  UINT32 Index;
  for (Index = 0; Index < FW_CFG_NAME_LENGTH; ++Index) {
    CHAR8 C = (CHAR8)InPort8(FW_CFG_DATA_PORT);
    if (!Ended) {
      Same = (BOOLEAN)(Same && C == Name[Index]);
      Ended = (BOOLEAN)(Name[Index] == 0);
    }
  }
  return Same;
}

UINT32 ReadFwCfgNumber(CONST CHAR8 *Name, UINT32 Default) {
  UINT32 Count;
  UINT32 Entry;
  OutPort16(FW_CFG_SELECTOR_PORT, FW_CFG_SIGNATURE_KEY);
  if (ReadBigEndian(4) != 0x51454D55) { // "QEMU"
    return Default;
  }
  OutPort16(FW_CFG_SELECTOR_PORT, FW_CFG_DIRECTORY_KEY);
  Count = ReadBigEndian(4);
  for (Entry = 0; Entry < Count && Entry < FW_CFG_MAX_ENTRIES; ++Entry) {
    UINT16 Key;
    UINT32 Value = 0;
    BOOLEAN Any = FALSE;
    UINT32 Index;
    ReadBigEndian(4); // size
    Key = (UINT16)ReadBigEndian(2);
    ReadBigEndian(2); // reserved
    if (!EntryNameIs(Name)) {
      continue;
    }
    OutPort16(FW_CFG_SELECTOR_PORT, Key);
    for (Index = 0; Index < 8; ++Index) {
      UINT8 C = InPort8(FW_CFG_DATA_PORT);
      if (C < '0' || C > '9') {
        break;
      }
      Value = Value * 10 + (UINT32)(C - '0');
      Any = TRUE;
    }
    return Any ? Value : Default;
  }
  return Default;
}
