#include "CompactHeaders.h"

#include <cstring>

namespace imagetool {
namespace {

uint32_t AlignUp(uint32_t v, uint32_t align) {
  return (v + align - 1) & ~(align - 1);
}

} // namespace

std::vector<uint8_t> CompactHeaders(const PeFile &in) {
  for (uint32_t d = 0; d < in.directoryCount(); ++d) {
    if (d != pe::kBaseRelocDirectory && (in.directoryRva(d) != 0 || in.directorySize(d) != 0)) {
      throw ImageError("data directory " + std::to_string(d) +
                       " is in use; only base relocations can be moved");
    }
  }
  const uint32_t align = in.optional32(36);
  const uint32_t oldHeaders = in.optional32(60);
  const uint32_t imageBase = in.optional32(28);
  const uint32_t sizeOfImage = in.optional32(56);
  constexpr uint32_t kDirectories = pe::kBaseRelocDirectory + 1;
  const uint32_t optionalSize = pe::kOptionalFixedSize + 8 * kDirectories;
  const uint32_t newHeader = pe::kDosHeaderSize;
  const uint32_t table = newHeader + pe::kSignatureSize + pe::kFileHeaderSize + optionalSize;
  const uint32_t headers =
      AlignUp(table + static_cast<uint32_t>(in.sections.size()) * pe::kSectionHeaderSize, align);
  if (headers > oldHeaders) {
    throw ImageError("the headers leave no room for the compact ones");
  }
  const uint32_t shift = oldHeaders - headers; // a multiple of the alignment: both are aligned

  // The sections, moved down as they are.
  std::vector<uint8_t> out(in.bytes.size() - shift, 0);
  std::memcpy(&out[headers], &in.bytes[oldHeaders], in.bytes.size() - oldHeaders);
  PeFile f;
  f.bytes = std::move(out);

  // Every relocated word points into the sections (not the headers) and moves with them.
  std::vector<uint32_t> targets;
  for (uint32_t rva : in.relocations) {
    const uint32_t value = in.u32(rva);
    const uint32_t points = value - imageBase;
    if (points < oldHeaders || points > sizeOfImage) {
      throw ImageError("a relocated word points outside the sections");
    }
    f.put32(rva - shift, value - shift);
    targets.push_back(rva - shift);
  }
  const std::vector<uint8_t> relocs = BuildRelocationBlocks(targets);
  const uint32_t relocRva = in.directoryRva(pe::kBaseRelocDirectory);
  const Section *home = nullptr;
  for (const Section &s : in.sections) {
    if (relocRva >= s.rva() && relocRva < s.rva() + s.rawSize()) {
      home = &s;
    }
  }
  if (home == nullptr || relocRva + relocs.size() > home->rva() + home->rawSize()) {
    throw ImageError("the rebuilt base relocations do not fit their section");
  }
  std::memset(&f.bytes[relocRva - shift], 0, in.directorySize(pe::kBaseRelocDirectory));
  std::memcpy(&f.bytes[relocRva - shift], relocs.data(), relocs.size());

  // The headers: a bare DOS header, then the PE signature, file header, optional header and
  // section table as they were, with the moved addresses.
  f.bytes[0] = 'M';
  f.bytes[1] = 'Z';
  f.put32(pe::kDosNewHeaderOffset, newHeader);
  f.newHeader = newHeader;
  std::memcpy(&f.bytes[newHeader], &in.bytes[in.newHeader],
              pe::kSignatureSize + pe::kFileHeaderSize + pe::kOptionalFixedSize);
  f.optionalSize = static_cast<uint16_t>(optionalSize);
  f.put16(f.fileHeader() + 16, f.optionalSize);
  const uint32_t oh = f.optionalHeader();
  for (uint32_t field : {16u, 20u, 24u}) { // entry point, base of code, base of data
    const uint32_t v = in.optional32(field);
    f.put32(oh + field, v >= oldHeaders ? v - shift : v);
  }
  f.put32(oh + 56, sizeOfImage - shift);
  f.put32(oh + 60, headers);
  f.put32(oh + 64, 0); // checksum: not kept by the linker either
  f.put32(oh + 92, kDirectories);
  f.put32(oh + pe::kOptionalFixedSize + 8 * pe::kBaseRelocDirectory, relocRva - shift);
  f.put32(oh + pe::kOptionalFixedSize + 8 * pe::kBaseRelocDirectory + 4,
          static_cast<uint32_t>(relocs.size()));
  for (size_t i = 0; i < in.sections.size(); ++i) {
    Section s = in.sections[i];
    s.setRva(s.rva() - shift);
    s.setRawOffset(s.rawOffset() - shift);
    if (&in.sections[i] == home && home->rva() == relocRva &&
        home->virtualSize() == in.directorySize(pe::kBaseRelocDirectory)) {
      s.setVirtualSize(static_cast<uint32_t>(relocs.size()));
    }
    std::memcpy(&f.bytes[table + i * pe::kSectionHeaderSize], s.header, pe::kSectionHeaderSize);
  }
  ParsePe(f.bytes); // the result must be an image this tool accepts
  return f.bytes;
}

} // namespace imagetool
