// Codes and names of the firmware-volume layouts.
#include "Layout.h"

namespace fv {

namespace {

// Data alignments of the three attribute bits, without and with DATA_ALIGNMENT_2.
constexpr std::uint64_t kAlignments[2][8] = {
    {1, 16, 128, 512, 1024, 4096, 32768, 65536},
    {131072, 262144, 524288, 1048576, 2097152, 4194304, 8388608, 16777216},
};

} // namespace

// Bits 5:3 pick the column and the DATA_ALIGNMENT_2 bit picks the row; other attribute bits are
// masked off. For example, 0x18 gives code 3 in the first row, 512 bytes, while 0x1A gives code 3
// in the second, 1048576.
std::uint64_t FileDataAlignment(std::uint8_t attributes) {
  unsigned code = (attributes & kFileAttribDataAlignment) >> 3;
  return kAlignments[(attributes & kFileAttribDataAlignment2) != 0 ? 1 : 0][code];
}

// The table rises along each row and from the first row to the second, so the first entry that is
// large enough is also the smallest. A request for 5000 passes 4096 and stops at 32768, code 6,
// giving 0x30; 262144 gives 0x0A. Zero gives code 0.
std::uint8_t FileAlignmentAttributes(std::uint64_t alignment) {
  for (unsigned high = 0; high < 2; ++high) {
    for (unsigned code = 0; code < 8; ++code) {
      if (kAlignments[high][code] >= alignment) {
        return static_cast<std::uint8_t>((code << 3) | (high != 0 ? kFileAttribDataAlignment2 : 0));
      }
    }
  }
  // Reached only for a request above 16777216, the last entry, whose bits are then returned.
  return static_cast<std::uint8_t>((7u << 3) | kFileAttribDataAlignment2);
}

// Returns string literals, so the caller frees nothing. The listing prints the numeric code beside
// the name, which keeps types shown as OTHER apart.
const char *FileTypeName(std::uint8_t type) {
  switch (type) {
  case kFileTypeRaw:
    return "RAW";
  case kFileTypeFreeform:
    return "FREEFORM";
  case kFileTypeSecurityCore:
    return "SECURITY_CORE";
  case kFileTypePeiCore:
    return "PEI_CORE";
  case kFileTypeDxeCore:
    return "DXE_CORE";
  case kFileTypePeim:
    return "PEIM";
  case kFileTypeDriver:
    return "DRIVER";
  case kFileTypeCombinedPeimDriver:
    return "COMBINED_PEIM_DRIVER";
  case kFileTypeApplication:
    return "APPLICATION";
  case kFileTypeMm:
    return "MM";
  case kFileTypeVolumeImage:
    return "FIRMWARE_VOLUME_IMAGE";
  case kFileTypePad:
    return "PAD";
  default:
    return "OTHER";
  }
}

// Section codes are a separate numbering from file types: 0x01 is COMPRESSION here but RAW in
// FileTypeName.
const char *SectionTypeName(std::uint8_t type) {
  switch (type) {
  case kSectionCompression:
    return "COMPRESSION";
  case kSectionGuidDefined:
    return "GUID_DEFINED";
  case kSectionDisposable:
    return "DISPOSABLE";
  case kSectionPe32:
    return "PE32";
  case kSectionPic:
    return "PIC";
  case kSectionTe:
    return "TE";
  case kSectionDxeDepex:
    return "DXE_DEPEX";
  case kSectionVersion:
    return "VERSION";
  case kSectionUserInterface:
    return "USER_INTERFACE";
  case kSectionCompatibility16:
    return "COMPATIBILITY16";
  case kSectionVolumeImage:
    return "FIRMWARE_VOLUME_IMAGE";
  case kSectionFreeformSubtypeGuid:
    return "FREEFORM_SUBTYPE_GUID";
  case kSectionRaw:
    return "RAW";
  case kSectionPeiDepex:
    return "PEI_DEPEX";
  case kSectionMmDepex:
    return "MM_DEPEX";
  default:
    return "OTHER";
  }
}

} // namespace fv
