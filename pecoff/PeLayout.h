// The fixed layouts of a PE32 (IA-32) image and of its terse executable (TE) form: offsets of the
// fields this project reads or writes, each from the start of the structure it belongs to, and
// the sizes of the structures. Written from the public PE/COFF and TE layouts; every value is
// little-endian in the file.
#pragma once

#include <cstdint>

namespace pecoff {

// The DOS header: "MZ", and at 0x3C the file offset of the PE signature.
constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
constexpr uint32_t kDosNewHeaderOffset = 0x3C; // e_lfanew
constexpr uint32_t kDosHeaderSize = 0x40;
static_assert(kDosNewHeaderOffset + 4 == kDosHeaderSize, "e_lfanew ends the DOS header");

constexpr uint32_t kPeSignature = 0x00004550; // "PE\0\0"
constexpr uint32_t kSignatureSize = 4;

// The COFF file header, after the PE signature.
constexpr uint32_t kFileMachine = 0;          // UINT16
constexpr uint32_t kFileSectionCount = 2;     // UINT16
constexpr uint32_t kFileOptionalSize = 16;    // UINT16 SizeOfOptionalHeader
constexpr uint32_t kFileCharacteristics = 18; // UINT16
constexpr uint32_t kFileHeaderSize = 20;
static_assert(kFileCharacteristics + 2 == kFileHeaderSize, "the file header is 20 bytes");
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kRelocsStripped = 0x0001; // file header characteristic

// The PE32 optional header, after the file header.
constexpr uint32_t kOptMagic = 0;                // UINT16
constexpr uint32_t kOptEntryPoint = 16;          // UINT32 AddressOfEntryPoint, an RVA
constexpr uint32_t kOptBaseOfCode = 20;          // UINT32 RVA
constexpr uint32_t kOptBaseOfData = 24;          // UINT32 RVA (PE32 only)
constexpr uint32_t kOptImageBase = 28;           // UINT32
constexpr uint32_t kOptSectionAlignment = 32;    // UINT32
constexpr uint32_t kOptFileAlignment = 36;       // UINT32
constexpr uint32_t kOptSizeOfImage = 56;         // UINT32
constexpr uint32_t kOptSizeOfHeaders = 60;       // UINT32
constexpr uint32_t kOptCheckSum = 64;            // UINT32
constexpr uint32_t kOptSubsystem = 68;           // UINT16
constexpr uint32_t kOptNumberOfRvaAndSizes = 92; // UINT32
constexpr uint32_t kOptionalFixedSize = 96;      // up to and including NumberOfRvaAndSizes
static_assert(kOptNumberOfRvaAndSizes + 4 == kOptionalFixedSize,
              "the data directories follow NumberOfRvaAndSizes");
constexpr uint16_t kMagicPe32 = 0x10B;

// A data directory entry {UINT32 VirtualAddress, UINT32 Size}, and the ones this project uses.
constexpr uint32_t kDirectorySize = 8;
constexpr uint32_t kBaseRelocDirectory = 5;
constexpr uint32_t kDebugDirectory = 6;

// A section header, in the section table after the optional header.
constexpr uint32_t kSectionName = 0; // 8 bytes, NUL-padded
constexpr uint32_t kSectionNameSize = 8;
constexpr uint32_t kSectionVirtualSize = 8;
constexpr uint32_t kSectionVirtualAddress = 12;
constexpr uint32_t kSectionRawSize = 16;   // SizeOfRawData
constexpr uint32_t kSectionRawOffset = 20; // PointerToRawData
constexpr uint32_t kSectionCharacteristics = 36;
constexpr uint32_t kSectionHeaderSize = 40;
static_assert(kSectionCharacteristics + 4 == kSectionHeaderSize, "a section header is 40 bytes");
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionWrite = 0x80000000;

// The TE header, at the start of a TE file; the section table follows it. A TE file is the PE32
// file less its first StrippedSize bytes (everything before the section table), with this header
// in their place: PE32 file offset X lies at X - (StrippedSize - 40) in the TE file. RVAs keep
// their PE32 values.
constexpr uint16_t kTeSignature = 0x5A56; // "VZ"
constexpr uint32_t kTeSignatureField = 0; // UINT16
constexpr uint32_t kTeMachine = 2;        // UINT16
constexpr uint32_t kTeSectionCount = 4;   // UINT8
constexpr uint32_t kTeSubsystem = 5;      // UINT8
constexpr uint32_t kTeStrippedSize = 6;   // UINT16
constexpr uint32_t kTeEntryPoint = 8;     // UINT32 RVA
constexpr uint32_t kTeBaseOfCode = 12;    // UINT32 RVA
constexpr uint32_t kTeImageBase = 16;     // UINT64
constexpr uint32_t kTeDirectories = 24;   // DataDirectory[2]: base relocations, debug
constexpr uint32_t kTeDirectoryCount = 2;
constexpr uint32_t kTeHeaderSize = 40;
static_assert(kTeDirectories + kTeDirectoryCount * kDirectorySize == kTeHeaderSize,
              "the TE header is 40 bytes");

// Base relocations: blocks of {UINT32 page RVA, UINT32 block size}, then UINT16 entries of
// type << 12 | offset in the page.
constexpr uint32_t kRelocBlockHeaderSize = 8;
constexpr uint32_t kRelocEntrySize = 2;
constexpr unsigned kRelBasedAbsolute = 0; // padding
constexpr unsigned kRelBasedHighLow = 3;  // a 32-bit word

// The largest SizeOfImage (or TE span) accepted.
constexpr uint32_t kMaxImageSize = 16u << 20;
// The largest section or file alignment accepted: the largest data alignment that a firmware
// file's attributes can state (16 MiB). An image that needs more could not be placed by any
// volume tool, and padding to it would take up to 2 GiB.
constexpr uint32_t kMaxAlignment = 16u << 20;

} // namespace pecoff
