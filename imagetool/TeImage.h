// The terse executable (TE) form of a PE32 image, as the PI specification describes it: the DOS,
// PE, file and optional headers replaced by one 40-byte TE header, the section table and the
// sections kept byte for byte.
#pragma once

#include "ImageFile.h"

namespace imagetool {

// The TE header, in file order (little-endian):
//   0  UINT16 Signature            "VZ"
//   2  UINT16 Machine              from the file header
//   4  UINT8  NumberOfSections
//   5  UINT8  Subsystem            from the optional header
//   6  UINT16 StrippedSize         bytes removed from the start of the PE32 file: everything
//                                  before its section table
//   8  UINT32 AddressOfEntryPoint  RVA, as in the PE32 image
//  12  UINT32 BaseOfCode           RVA
//  16  UINT64 ImageBase            the PE32 image's ImageBase, unchanged
//  24  {UINT32 VirtualAddress, UINT32 Size} DataDirectory[2]: base relocations, debug; RVAs
// (pecoff/PeLayout.h names these offsets).

// The section table and everything after it are the PE32 file's bytes, so what the PE32 file has
// at offset X the TE file has at X - (StrippedSize - 40). Section headers, the entry point and
// the relocation entries keep their PE32 RVAs: a loader places RVA R of a TE file that starts at
// address A at A + R - (StrippedSize - 40), and relocates by the difference between
// A - (StrippedSize - 40) and ImageBase. Throws ImageError when the headers do not fit a TE header
// or the result is no TE image that pecoff/ reads as one that executes in place.
std::vector<uint8_t> MakeTe(const PeFile &in);

} // namespace imagetool
