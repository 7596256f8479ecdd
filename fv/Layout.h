// Offsets, sizes and codes of the PI firmware-volume layouts that the tool reads and writes:
// the volume header, the firmware file header, the section headers and the dependency expression.
#pragma once

#include <cstdint>

namespace fv {

// Volume header.
constexpr std::uint64_t kFvFileSystemGuid = 16;
constexpr std::uint64_t kFvLength = 32;
constexpr std::uint64_t kFvSignature = 40;
constexpr std::uint64_t kFvAttributes = 44;
constexpr std::uint64_t kFvHeaderLength = 48;
constexpr std::uint64_t kFvChecksum = 50;
constexpr std::uint64_t kFvExtHeaderOffset = 52;
constexpr std::uint64_t kFvRevision = 55;
constexpr std::uint64_t kFvBlockMap = 56;
constexpr std::uint32_t kFvSignatureValue = 0x4856465F; // "_FVH"
constexpr std::uint32_t kFvbErasePolarity = 0x00000800;
constexpr unsigned kFvbAlignmentShift = 16; // bits 20:16: log2 of the volume's alignment
constexpr std::uint32_t kFvbWeakAlignment = 0x80000000;
// Extension header: the volume's name GUID, then its size.
constexpr std::uint64_t kFvExtSize = 16;

// Firmware file header.
constexpr std::uint64_t kFileName = 0;
constexpr std::uint64_t kFileHeaderChecksum = 16;
constexpr std::uint64_t kFileDataChecksum = 17;
constexpr std::uint64_t kFileType = 18;
constexpr std::uint64_t kFileAttributes = 19;
constexpr std::uint64_t kFileSize = 20;
constexpr std::uint64_t kFileState = 23;
constexpr std::uint64_t kFileExtendedSize = 24;
constexpr std::uint64_t kFileHeaderSize = 24;
constexpr std::uint64_t kFileHeader2Size = 32;
constexpr std::uint64_t kFileAlignment = 8; // files start at 8-byte offsets in a volume

constexpr std::uint8_t kFileAttribLargeFile = 0x01;
constexpr std::uint8_t kFileAttribDataAlignment2 = 0x02;
constexpr std::uint8_t kFileAttribFixed = 0x04;
constexpr std::uint8_t kFileAttribDataAlignment = 0x38;
constexpr std::uint8_t kFileAttribChecksum = 0x40;
constexpr std::uint8_t kFileDataChecksumNone = 0xAA;

// File states, for a volume whose erased bits are 0; they are inverted when erased bits are 1.
constexpr std::uint8_t kFileStateHeaderConstruction = 0x01;
constexpr std::uint8_t kFileStateHeaderValid = 0x02;
constexpr std::uint8_t kFileStateDataValid = 0x04;
constexpr std::uint8_t kFileStateMarkedForUpdate = 0x08;
constexpr std::uint8_t kFileStateDeleted = 0x10;
constexpr std::uint8_t kFileStateHeaderInvalid = 0x20;
constexpr std::uint8_t kFileStateValid =
    kFileStateHeaderConstruction | kFileStateHeaderValid | kFileStateDataValid;

// File types.
constexpr std::uint8_t kFileTypeRaw = 0x01;
constexpr std::uint8_t kFileTypeFreeform = 0x02;
constexpr std::uint8_t kFileTypeSecurityCore = 0x03;
constexpr std::uint8_t kFileTypePeiCore = 0x04;
constexpr std::uint8_t kFileTypeDxeCore = 0x05;
constexpr std::uint8_t kFileTypePeim = 0x06;
constexpr std::uint8_t kFileTypeDriver = 0x07;
constexpr std::uint8_t kFileTypeCombinedPeimDriver = 0x08;
constexpr std::uint8_t kFileTypeApplication = 0x09;
constexpr std::uint8_t kFileTypeMm = 0x0A;
constexpr std::uint8_t kFileTypeVolumeImage = 0x0B;
constexpr std::uint8_t kFileTypePad = 0xF0;

// Sections: a 3-byte size and a type; the size 0xFFFFFF means a 32-bit size follows.
constexpr std::uint64_t kSectionHeaderSize = 4;
constexpr std::uint64_t kSectionHeader2Size = 8;
constexpr std::uint32_t kSectionSizeExtended = 0xFFFFFF;
constexpr std::uint64_t kSectionAlignment = 4;

constexpr std::uint8_t kSectionCompression = 0x01;
constexpr std::uint8_t kSectionGuidDefined = 0x02;
constexpr std::uint8_t kSectionDisposable = 0x03;
constexpr std::uint8_t kSectionPe32 = 0x10;
constexpr std::uint8_t kSectionPic = 0x11;
constexpr std::uint8_t kSectionTe = 0x12;
constexpr std::uint8_t kSectionDxeDepex = 0x13;
constexpr std::uint8_t kSectionVersion = 0x14;
constexpr std::uint8_t kSectionUserInterface = 0x15;
constexpr std::uint8_t kSectionCompatibility16 = 0x16;
constexpr std::uint8_t kSectionVolumeImage = 0x17;
constexpr std::uint8_t kSectionFreeformSubtypeGuid = 0x18;
constexpr std::uint8_t kSectionRaw = 0x19;
constexpr std::uint8_t kSectionPeiDepex = 0x1B;
constexpr std::uint8_t kSectionMmDepex = 0x1C;

// GUID-defined section, after the common header: the GUID, the offset of the data from the
// section's start, and the attributes.
constexpr std::uint64_t kGuidedDefinition = 0;
constexpr std::uint64_t kGuidedDataOffset = 16;
constexpr std::uint64_t kGuidedAttributes = 18;
constexpr std::uint64_t kGuidedHeaderSize = 20;

// Dependency-expression opcodes.
constexpr std::uint8_t kDepexPush = 0x02;
constexpr std::uint8_t kDepexTrue = 0x06;
constexpr std::uint8_t kDepexEnd = 0x08;

// The data alignment that the attribute bits of a file name: bits 5:3, extended by the
// DATA_ALIGNMENT_2 bit.
std::uint64_t FileDataAlignment(std::uint8_t attributes);

// The attribute bits for the smallest encodable data alignment of at least Alignment bytes.
std::uint8_t FileAlignmentAttributes(std::uint64_t alignment);

// A short name for a file type or a section type.
const char *FileTypeName(std::uint8_t type);
const char *SectionTypeName(std::uint8_t type);

} // namespace fv
