#include "CompactHeaders.h"

#include <cstring>

namespace imagetool {
namespace {

using namespace pecoff;

uint32_t AlignUp(uint32_t v, uint32_t align) {
  return (v + align - 1) & ~(align - 1);
}

} // namespace

std::vector<uint8_t> CompactHeaders(const PeFile &in) {
  const ImageHeaders &h = in.headers;
  for (uint32_t d = 0; d < h.directories.size(); ++d) {
    if (d != kBaseRelocDirectory && (h.directories[d].rva != 0 || h.directories[d].size != 0)) {
      throw ImageError("data directory " + std::to_string(d) +
                       " is in use; only base relocations can be moved");
    }
  }
  const uint32_t align = h.fileAlignment;
  const uint32_t oldHeaders = h.headersEnd;
  const uint32_t imageBase = static_cast<uint32_t>(h.imageBase);
  const uint32_t sizeOfImage = h.sizeOfImage;
  constexpr uint32_t kDirectories = kBaseRelocDirectory + 1;
  const uint32_t optionalSize = kOptionalFixedSize + kDirectorySize * kDirectories;
  const uint32_t newHeader = kDosHeaderSize;
  const uint32_t fileHeader = newHeader + kSignatureSize;
  const uint32_t oh = fileHeader + kFileHeaderSize;
  const uint32_t table = oh + optionalSize;
  const uint32_t headers =
      AlignUp(table + static_cast<uint32_t>(h.sections.size()) * kSectionHeaderSize, align);
  if (headers > oldHeaders) {
    throw ImageError("the headers leave no room for the compact ones");
  }
  // The sections move down by the bytes saved; for them to stay aligned, that must be a multiple
  // of the alignment (the section alignment too: an image that executes in place has one).
  if (oldHeaders % align != 0) {
    throw ImageError("SizeOfHeaders " + Hex(oldHeaders) +
                     " is not a multiple of the file alignment " + Hex(align));
  }
  const uint32_t shift = oldHeaders - headers;

  // The sections, moved down as they are.
  std::vector<uint8_t> out(in.bytes.size() - shift, 0);
  std::memcpy(&out[headers], &in.bytes[oldHeaders], in.bytes.size() - oldHeaders);

  // Every relocated word points into the sections (not the headers) and moves with them.
  // A word in the relocation table itself would be overwritten by the rebuilt table.
  const DataDirectory relocDir = h.directory(kBaseRelocDirectory);
  std::vector<uint32_t> targets;
  for (uint32_t rva : in.relocations) {
    if (uint64_t{rva} + 4 > relocDir.rva && rva < uint64_t{relocDir.rva} + relocDir.size) {
      throw ImageError("the relocated word at " + Hex(rva) + " lies in the base relocation table");
    }
    const uint32_t value = PeFile::get32(in.bytes, rva);
    const uint32_t points = value - imageBase;
    if (points < oldHeaders || points > sizeOfImage) {
      throw ImageError("a relocated word points outside the sections");
    }
    Put32(out, rva - shift, value - shift);
    targets.push_back(rva - shift);
  }
  const std::vector<uint8_t> relocs = BuildRelocationBlocks(targets);
  const Section *home = nullptr;
  for (const Section &s : h.sections) {
    if (relocDir.rva >= s.virtualAddress && relocDir.rva < s.virtualAddress + s.rawSize) {
      home = &s;
    }
  }
  // Only the directory's own bytes are known to be free: whatever follows it (code, data, another
  // section's bytes) stays as it is, so a table that grows past them is refused.
  if (home == nullptr || relocs.size() > relocDir.size) {
    throw ImageError("the rebuilt base relocations take " + std::to_string(relocs.size()) +
                     " bytes, more than the " + std::to_string(relocDir.size) +
                     " of the table they replace");
  }
  std::memset(&out[relocDir.rva - shift], 0, relocDir.size);
  std::memcpy(&out[relocDir.rva - shift], relocs.data(), relocs.size());

  // The headers: a bare DOS header, then the PE signature, file header, optional header and
  // section table as they were, with the moved addresses.
  Put16(out, 0, kDosSignature);
  Put32(out, kDosNewHeaderOffset, newHeader);
  std::memcpy(&out[newHeader], &in.bytes[h.newHeader],
              kSignatureSize + kFileHeaderSize + kOptionalFixedSize);
  Put16(out, fileHeader + kFileOptionalSize, static_cast<uint16_t>(optionalSize));
  for (uint32_t field : {kOptEntryPoint, kOptBaseOfCode, kOptBaseOfData}) {
    const uint32_t v = in.optional32(field);
    Put32(out, oh + field, v >= oldHeaders ? v - shift : v);
  }
  Put32(out, oh + kOptSizeOfImage, sizeOfImage - shift);
  Put32(out, oh + kOptSizeOfHeaders, headers);
  Put32(out, oh + kOptCheckSum, 0); // not kept by the linker either
  Put32(out, oh + kOptNumberOfRvaAndSizes, kDirectories);
  const uint32_t relocEntry = oh + kOptionalFixedSize + kDirectorySize * kBaseRelocDirectory;
  Put32(out, relocEntry, relocDir.rva - shift);
  Put32(out, relocEntry + 4, static_cast<uint32_t>(relocs.size()));
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const Section &s = h.sections[i];
    const uint32_t at = table + static_cast<uint32_t>(i) * kSectionHeaderSize;
    std::memcpy(&out[at], &in.bytes[s.headerOffset], kSectionHeaderSize);
    Put32(out, at + kSectionVirtualAddress, s.virtualAddress - shift);
    Put32(out, at + kSectionRawOffset, s.rawOffset - shift);
    if (&s == home && home->virtualAddress == relocDir.rva && home->virtualSize == relocDir.size) {
      Put32(out, at + kSectionVirtualSize, static_cast<uint32_t>(relocs.size()));
    }
  }
  ParsePe(out); // the result must be an image this tool accepts
  return out;
}

} // namespace imagetool
