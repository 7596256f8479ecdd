/*
 * Turns the raw bytes of a PE32 or TE image into one checked ImageHeaders, and answers questions
 * about the result. ParseHeaders picks the form by signature, lets ReadPe32 or ReadTe fill the
 * header fields and size the section list, checks the entry point and then has ReadSections fill
 * the list. That order matters, because the section checks use the adjustment, header end and
 * image end set by the form's reader. The first broken rule throws ImageError, so a caller gets no
 * half-filled result. CheckExecutesInPlace and FileOffsetOf work on the finished structure alone
 * and do not see the bytes again.
 */
#include "pecoff/ImageHeaders.h"

#include <algorithm>

#include "pecoff/ImageError.h"
#include "pecoff/PeLayout.h"
#include "support/LittleEndian.h"

namespace pecoff {
namespace {

// Being noreturn, it lets a function such as FileOffsetOf end in a failure without a return value.
[[noreturn]] void Fail(const std::string &what) {
  throw ImageError(what);
}

// Clearing the lowest set bit leaves 0 for a power of two: 0x1000 & 0xFFF is 0. Zero would pass
// that test too, so it is excluded first.
bool PowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// Bounds-checked little-endian reads (support::LeReader); a read past the end means the file
// was cut short.
class Reader {
public:
  Reader(const uint8_t *data, size_t size) : le_(data, size) {}
  bool has(uint64_t offset, uint64_t length) const { return le_.has(offset, length); }
  // Checking a whole structure first makes the error name it; a single field read past the end
  // gives only the general message of u().
  void need(uint64_t offset, uint64_t length, const std::string &what) const {
    if (!has(offset, length)) {
      Fail("truncated image: " + what + " ends past the end of the file");
    }
  }
  uint16_t u16(uint64_t offset) const { return static_cast<uint16_t>(u(offset, 2)); }
  uint32_t u32(uint64_t offset) const { return static_cast<uint32_t>(u(offset, 4)); }
  uint64_t u64(uint64_t offset) const { return u(offset, 8); }
  uint8_t u8(uint64_t offset) const { return static_cast<uint8_t>(u(offset, 1)); }

private:
  uint64_t u(uint64_t offset, unsigned length) const {
    uint64_t v = 0;
    if (!le_.tryRead(offset, length, v)) {
      Fail("truncated image: a header field ends past the end of the file");
    }
    return v;
  }
  support::LeReader le_;
};

void ReadPe32(const Reader &r, ImageHeaders &h) {
  r.need(0, kDosHeaderSize, "the DOS header");
  h.newHeader = r.u32(kDosNewHeaderOffset);
  r.need(h.newHeader, kSignatureSize + kFileHeaderSize, "the PE header");
  if (r.u32(h.newHeader) != kPeSignature) {
    Fail("not a PE32 image (no PE signature at " + Hex(h.newHeader) + ")");
  }
  const uint64_t fh = uint64_t{h.newHeader} + kSignatureSize;
  h.machine = r.u16(fh + kFileMachine);
  if (h.machine != kMachineI386) {
    Fail("machine is not IA-32 (" + Hex(h.machine) + ")");
  }
  const uint32_t count = r.u16(fh + kFileSectionCount);
  h.optionalSize = r.u16(fh + kFileOptionalSize);
  h.fileCharacteristics = r.u16(fh + kFileCharacteristics);
  h.optionalHeader = static_cast<uint32_t>(fh + kFileHeaderSize);
  const uint32_t oh = h.optionalHeader;
  // Only the magic is required at first, so an image of another optional header format is refused
  // by its magic before its size is judged.
  r.need(oh, 2, "the optional header");
  const uint16_t magic = r.u16(oh + kOptMagic);
  if (magic != kMagicPe32) {
    Fail("not a PE32 image (optional header magic " + Hex(magic) + ")");
  }
  if (h.optionalSize < kOptionalFixedSize) {
    Fail("not a PE32 image (optional header of " + std::to_string(h.optionalSize) + " bytes)");
  }
  r.need(oh, h.optionalSize, "the optional header");
  const uint32_t dirCount = r.u32(oh + kOptNumberOfRvaAndSizes);
  // The sum is 64-bit, as a count near 4 Gi times 8 would wrap in 32 bits and pass. With 16
  // directories it is 96 + 128 = 224 bytes. Since optionalSize is a 16-bit field, this also bounds
  // the loop below.
  if (kOptionalFixedSize + uint64_t{kDirectorySize} * dirCount > h.optionalSize) {
    Fail("the optional header is too short for its " + std::to_string(dirCount) +
         " data directories");
  }
  for (uint32_t d = 0; d < dirCount; ++d) {
    const uint64_t at = oh + kOptionalFixedSize + uint64_t{kDirectorySize} * d;
    h.directories.push_back({r.u32(at), r.u32(at + 4)});
  }
  h.entryPoint = r.u32(oh + kOptEntryPoint);
  h.baseOfCode = r.u32(oh + kOptBaseOfCode);
  h.imageBaseField = oh + kOptImageBase;
  h.imageBaseWidth = 4;
  h.imageBase = r.u32(h.imageBaseField);
  h.sectionAlignment = r.u32(oh + kOptSectionAlignment);
  h.fileAlignment = r.u32(oh + kOptFileAlignment);
  if (!PowerOfTwo(h.sectionAlignment) || !PowerOfTwo(h.fileAlignment)) {
    Fail("the section alignment " + Hex(h.sectionAlignment) + " or file alignment " +
         Hex(h.fileAlignment) + " is not a power of two");
  }
  if (h.sectionAlignment > kMaxAlignment || h.fileAlignment > kMaxAlignment) {
    Fail("the section alignment " + Hex(h.sectionAlignment) + " or file alignment " +
         Hex(h.fileAlignment) + " is above " + Hex(kMaxAlignment) +
         ", the most a firmware file can state");
  }
  h.sizeOfImage = r.u32(oh + kOptSizeOfImage);
  h.headersEnd = r.u32(oh + kOptSizeOfHeaders);
  h.subsystem = r.u16(oh + kOptSubsystem);
  // The section table starts where the stated optional header size ends, not after the last
  // directory. With the PE signature at 0x80, the optional header is at 0x98; a size of 0xE0 puts
  // the table at 0x178, and three sections end it at 0x1F0, so SizeOfHeaders must be at least
  // that.
  h.sectionTable = oh + h.optionalSize;
  r.need(h.sectionTable, uint64_t{count} * kSectionHeaderSize, "the section table");
  if (h.headersEnd < h.sectionTable + uint64_t{count} * kSectionHeaderSize) {
    Fail("SizeOfHeaders " + Hex(h.headersEnd) + " does not cover the headers");
  }
  r.need(0, h.headersEnd, "the headers");
  if (h.sizeOfImage == 0 || h.sizeOfImage > kMaxImageSize) {
    Fail("SizeOfImage " + Hex(h.sizeOfImage) + " is out of range");
  }
  if (h.headersEnd > h.sizeOfImage) {
    Fail("SizeOfHeaders " + Hex(h.headersEnd) + " does not cover the headers");
  }
  // Sized only once the table is known to lie in the file; the entries stay at their defaults
  // until ReadSections.
  h.sections.resize(count);
}

void ReadTe(const Reader &r, ImageHeaders &h) {
  h.te = true;
  r.need(0, kTeHeaderSize, "the TE header");
  h.machine = r.u16(kTeMachine);
  if (h.machine != kMachineI386) {
    Fail("machine is not IA-32 (" + Hex(h.machine) + ")");
  }
  const uint32_t count = r.u8(kTeSectionCount);
  h.subsystem = r.u8(kTeSubsystem);
  h.strippedSize = r.u16(kTeStrippedSize);
  if (h.strippedSize < kTeHeaderSize) {
    Fail("TE stripped size " + Hex(h.strippedSize) + " is smaller than the TE header");
  }
  // A stripped size of 0x178 gives 0x178 - 0x28 = 0x150, so what the PE32 file had at 0x200 is now
  // at 0xB0. The check above keeps this subtraction from wrapping.
  h.adjust = h.strippedSize - kTeHeaderSize;
  h.entryPoint = r.u32(kTeEntryPoint);
  h.baseOfCode = r.u32(kTeBaseOfCode);
  h.imageBaseField = kTeImageBase;
  h.imageBaseWidth = 8;
  h.imageBase = r.u64(kTeImageBase);
  for (uint32_t d = 0; d < kTeDirectoryCount; ++d) {
    const uint32_t at = kTeDirectories + kDirectorySize * d;
    h.directories.push_back({r.u32(at), r.u32(at + 4)});
  }
  h.sectionTable = kTeHeaderSize;
  r.need(h.sectionTable, uint64_t{count} * kSectionHeaderSize, "the section table");
  // This is an RVA, so it counts from the stripped size: three sections after 0x178 end at 0x1F0,
  // which is file offset 0xA0 once adjust is taken off.
  h.headersEnd = h.strippedSize + count * kSectionHeaderSize;
  // The TE field is 8 bytes wide, so the upper half has to be zero for a 32-bit machine.
  if (h.imageBase > 0xFFFFFFFFu) {
    Fail("TE image base " + Hex(h.imageBase) + " does not fit IA-32");
  }
  if (h.entryPoint < h.adjust) {
    Fail("the entry point " + Hex(h.entryPoint) + " lies in the stripped headers");
  }
  // SizeOfImage is not in a TE header: the memory spans the sections.
  uint64_t end = h.headersEnd;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t s = h.sectionTable + uint64_t{i} * kSectionHeaderSize;
    const uint32_t virtualSize = r.u32(s + kSectionVirtualSize);
    const uint32_t raw = r.u32(s + kSectionRawSize);
    // Summed in 64 bits so that a high address plus a large size cannot wrap to a small end. A
    // virtual size of 0 falls back to the raw size, as in Section::memorySize.
    end = std::max(end, uint64_t{r.u32(s + kSectionVirtualAddress)} +
                            (virtualSize != 0 ? virtualSize : raw));
  }
  // The limit applies to the span without the stripped bytes. The difference cannot go negative,
  // as end starts at headersEnd, which is above adjust, and the limit keeps the cast below from
  // losing bits.
  if (end - h.adjust > kMaxImageSize) {
    Fail("the TE image spans " + Hex(end - h.adjust) + " bytes, out of range");
  }
  h.sizeOfImage = static_cast<uint32_t>(end);
  h.sections.resize(count);
}

void ReadSections(const Reader &r, const uint8_t *data, ImageHeaders &h) {
  for (size_t i = 0; i < h.sections.size(); ++i) {
    Section &s = h.sections[i];
    s.headerOffset = static_cast<uint32_t>(h.sectionTable + i * kSectionHeaderSize);
    // Direct access to the bytes is covered by the form reader's check that the whole section
    // table lies in the file.
    const char *name = reinterpret_cast<const char *>(data + s.headerOffset + kSectionName);
    // A name of a full 8 characters has no terminator, so the search stops at the field's end.
    s.name.assign(name, std::find(name, name + kSectionNameSize, '\0'));
    s.virtualSize = r.u32(s.headerOffset + kSectionVirtualSize);
    s.virtualAddress = r.u32(s.headerOffset + kSectionVirtualAddress);
    s.rawSize = r.u32(s.headerOffset + kSectionRawSize);
    const uint32_t pointer = r.u32(s.headerOffset + kSectionRawOffset);
    s.characteristics = r.u32(s.headerOffset + kSectionCharacteristics);
    // Must precede the subtraction at rawOffset, which would wrap for a smaller pointer. The
    // pointer of a section without data is ignored and its rawOffset stays 0.
    if (s.virtualAddress < h.adjust || (s.rawSize != 0 && pointer < h.adjust)) {
      Fail("section " + s.name + " lies in the stripped headers");
    }
    // A PE32 header gives SizeOfImage, which holds the raw data too; a TE image spans what its
    // sections take in memory.
    const uint32_t span = h.te ? s.memorySize() : std::max(s.memorySize(), s.rawSize);
    // For a TE image the upper bound holds by construction, since ReadTe took sizeOfImage from the
    // highest section end; there only the lower bound can fail.
    if (s.virtualAddress < h.headersEnd || uint64_t{s.virtualAddress} + span > h.sizeOfImage) {
      Fail("section " + s.name + " lies outside SizeOfImage");
    }
    if (s.rawSize != 0) {
      s.rawOffset = pointer - h.adjust;
      // Both sides are file offsets here: headersEnd is an RVA and needs adjust taken off before
      // the comparison.
      if (s.rawOffset < h.headersEnd - h.adjust) {
        Fail("the data of section " + s.name + " lies in the headers");
      }
      r.need(s.rawOffset, s.rawSize, "section " + s.name);
    }
  }
}

} // namespace

DataDirectory ImageHeaders::directory(uint32_t index) const {
  // A TE image stores its two directories at positions 0 and 1, not at their PE32 indices 5 and 6.
  // The fixed positions rely on ReadTe having added both.
  if (te) {
    return index == kBaseRelocDirectory ? directories[0]
           : index == kDebugDirectory   ? directories[1]
                                        : DataDirectory{};
  }
  return index < directories.size() ? directories[index] : DataDirectory{};
}

ImageHeaders ParseHeaders(const uint8_t *data, size_t size, Form form) {
  const Reader r(data, size);
  // The length test comes first, so an empty or one-byte input is reported as lacking a signature
  // instead of as truncated.
  const bool mz = r.has(0, 2) && r.u16(0) == kDosSignature;
  const bool vz = r.has(0, 2) && r.u16(0) == kTeSignature;
  if (form == Form::Pe32 && !mz) {
    Fail("not a PE32 image (no MZ signature)");
  }
  if (form == Form::Te && !vz) {
    Fail("not a TE image (no VZ signature)");
  }
  if (!mz && !vz) {
    Fail("not a PE32 or TE image (no MZ or VZ signature)");
  }
  ImageHeaders h;
  if (vz) {
    ReadTe(r, h);
  } else {
    ReadPe32(r, h);
  }
  // Both bounds are RVAs for either form, so one test serves both. It also refuses an entry point
  // of 0, as headersEnd is above 0.
  if (h.entryPoint < h.headersEnd || h.entryPoint >= h.sizeOfImage) {
    Fail("the entry point " + Hex(h.entryPoint) + " lies outside the image's sections");
  }
  ReadSections(r, data, h);
  return h;
}

void CheckExecutesInPlace(const ImageHeaders &h) {
  // A TE header has no alignment fields, so the test is for PE32 alone.
  if (!h.te && h.fileAlignment != h.sectionAlignment) {
    Fail("the image cannot execute in place: file alignment " + Hex(h.fileAlignment) +
         ", section alignment " + Hex(h.sectionAlignment));
  }
  for (const Section &s : h.sections) {
    // A PE32 section at RVA 0x1000 with its data at 0x400 fails; a TE section at RVA 0x200 with
    // data at 0xB0 and adjust 0x150 passes. A section without file data is refused outright.
    if (s.rawSize == 0 || s.rawOffset + h.adjust != s.virtualAddress) {
      Fail("the image cannot execute in place: section " + s.name +
           " does not lie in the file at its RVA");
    }
    // Raw data longer than the virtual size is accepted as padding, and a virtual size of 0 passes
    // because the raw size then applies.
    if (s.virtualSize > s.rawSize) {
      Fail("the image cannot execute in place: section " + s.name + " has zero-filled data");
    }
  }
}

uint32_t FileOffsetOf(const ImageHeaders &h, uint32_t rva, uint32_t length,
                      const std::string &what) {
  for (const Section &s : h.sections) {
    // Comparing length with what remains of the section avoids an rva + length that could wrap.
    // With 0x200 initialized bytes at 0x1000, RVA 0x11F0 leaves 0x10, so a length of 0x10 fits and
    // 0x11 does not. Zero-filled memory beyond the file data does not count.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.initializedSize() &&
        length <= s.initializedSize() - (rva - s.virtualAddress)) {
      return s.rawOffset + (rva - s.virtualAddress);
    }
  }
  Fail(what + " at " + Hex(rva) + " lies outside the image's sections");
}

} // namespace pecoff
