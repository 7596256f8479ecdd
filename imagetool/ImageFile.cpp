#include "ImageFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace imagetool {
namespace {

std::string Hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

uint32_t Get32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Set32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

} // namespace

uint32_t Section::virtualSize() const {
  return Get32(header + 8);
}
uint32_t Section::rva() const {
  return Get32(header + 12);
}
uint32_t Section::rawSize() const {
  return Get32(header + 16);
}
uint32_t Section::rawOffset() const {
  return Get32(header + 20);
}
void Section::setVirtualSize(uint32_t v) {
  Set32(header + 8, v);
}
void Section::setRva(uint32_t v) {
  Set32(header + 12, v);
}
void Section::setRawOffset(uint32_t v) {
  Set32(header + 20, v);
}

uint16_t PeFile::u16(uint32_t at) const {
  if (uint64_t{at} + 2 > bytes.size()) {
    throw ImageError("truncated image: a header field at " + Hex(at) + " lies past its end");
  }
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
uint32_t PeFile::u32(uint32_t at) const {
  if (uint64_t{at} + 4 > bytes.size()) {
    throw ImageError("truncated image: a header field at " + Hex(at) + " lies past its end");
  }
  return Get32(&bytes[at]);
}
void PeFile::put16(uint32_t at, uint16_t v) {
  bytes.at(at) = static_cast<uint8_t>(v);
  bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void PeFile::put32(uint32_t at, uint32_t v) {
  if (uint64_t{at} + 4 > bytes.size()) {
    throw ImageError("internal: store past the end of the image");
  }
  Set32(&bytes[at], v);
}

uint32_t PeFile::directoryRva(uint32_t index) const {
  return index < directoryCount() ? optional32(pe::kOptionalFixedSize + 8 * index) : 0;
}
uint32_t PeFile::directorySize(uint32_t index) const {
  return index < directoryCount() ? optional32(pe::kOptionalFixedSize + 8 * index + 4) : 0;
}

PeFile ParsePe(std::vector<uint8_t> bytes) {
  PeFile f;
  f.bytes = std::move(bytes);
  if (f.bytes.size() > pe::kMaxFileSize) {
    throw ImageError("the file is larger than " + std::to_string(pe::kMaxFileSize) + " bytes");
  }
  if (f.bytes.size() < pe::kDosHeaderSize || f.bytes[0] != 'M' || f.bytes[1] != 'Z') {
    throw ImageError("not a PE32 image (no MZ signature)");
  }
  f.newHeader = f.u32(pe::kDosNewHeaderOffset);
  if (f.newHeader > f.bytes.size() || f.u32(f.newHeader) != 0x00004550) {
    throw ImageError("not a PE32 image (no PE signature)");
  }
  if (f.u16(f.fileHeader()) != pe::kMachineI386) {
    throw ImageError("machine is not IA-32 (" + Hex(f.u16(f.fileHeader())) + ")");
  }
  const uint16_t count = f.u16(f.fileHeader() + 2);
  f.optionalSize = f.u16(f.fileHeader() + 16);
  if (f.u16(f.optionalHeader()) != pe::kMagicPe32 || f.optionalSize < pe::kOptionalFixedSize ||
      f.optionalSize < pe::kOptionalFixedSize + 8 * uint64_t{f.directoryCount()}) {
    throw ImageError("not a PE32 image (optional header)");
  }
  const uint32_t sectionAlign = f.optional32(32);
  const uint32_t fileAlign = f.optional32(36);
  const uint32_t sizeOfImage = f.optional32(56);
  const uint32_t sizeOfHeaders = f.optional32(60);
  if (sectionAlign != fileAlign || fileAlign == 0 || (fileAlign & (fileAlign - 1)) != 0) {
    throw ImageError("the image does not execute in place: file alignment " + Hex(fileAlign) +
                     ", section alignment " + Hex(sectionAlign));
  }
  const uint64_t tableEnd = uint64_t{f.sectionTable()} + uint64_t{count} * pe::kSectionHeaderSize;
  if (tableEnd > sizeOfHeaders || sizeOfHeaders > f.bytes.size() ||
      sizeOfImage > pe::kMaxFileSize) {
    throw ImageError("the headers do not hold the section table");
  }
  for (uint32_t i = 0; i < count; ++i) {
    Section s;
    std::memcpy(s.header, &f.bytes[f.sectionTable() + i * pe::kSectionHeaderSize],
                pe::kSectionHeaderSize);
    if (s.rva() != s.rawOffset() || s.rva() < sizeOfHeaders ||
        uint64_t{s.rawOffset()} + s.rawSize() > f.bytes.size() ||
        uint64_t{s.rva()} + std::max(s.virtualSize(), s.rawSize()) > sizeOfImage) {
      throw ImageError("section " + std::to_string(i + 1) +
                       " does not lie in the file at its RVA, inside the image");
    }
    f.sections.push_back(s);
  }

  // Base relocations: blocks of (page RVA, block size, 16-bit entries of type << 12 | offset).
  const uint32_t at = f.directoryRva(pe::kBaseRelocDirectory);
  const uint32_t size = f.directorySize(pe::kBaseRelocDirectory);
  if (size == 0) {
    throw ImageError("the image has no base relocations");
  }
  if (uint64_t{at} + size > f.bytes.size() || at < sizeOfHeaders) {
    throw ImageError("the base relocation table lies outside the image's sections");
  }
  for (uint32_t b = at; b < at + size;) {
    if (at + size - b < 8) {
      throw ImageError("a base relocation block is cut short");
    }
    const uint32_t page = f.u32(b);
    const uint32_t blockSize = f.u32(b + 4);
    if (blockSize < 8 || blockSize % 2 != 0 || blockSize > at + size - b) {
      throw ImageError("base relocation block at " + Hex(b) + " has a bad size");
    }
    for (uint32_t e = b + 8; e < b + blockSize; e += 2) {
      const uint16_t entry = f.u16(e);
      const uint32_t target = page + (entry & 0xFFFu);
      if (entry >> 12 == pe::kRelBasedAbsolute) {
        continue;
      }
      if (entry >> 12 != pe::kRelBasedHighLow) {
        throw ImageError("unsupported base relocation type " + std::to_string(entry >> 12));
      }
      if (target < sizeOfHeaders || uint64_t{target} + 4 > f.bytes.size()) {
        throw ImageError("base relocation at " + Hex(target) + " lies outside the sections");
      }
      f.relocations.push_back(target);
    }
    b += blockSize;
  }
  std::sort(f.relocations.begin(), f.relocations.end());
  f.relocations.erase(std::unique(f.relocations.begin(), f.relocations.end()), f.relocations.end());
  return f;
}

std::vector<uint8_t> BuildRelocationBlocks(const std::vector<uint32_t> &targets) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < targets.size()) {
    const uint32_t page = targets[i] & ~0xFFFu;
    std::vector<uint16_t> entries;
    while (i < targets.size() && (targets[i] & ~0xFFFu) == page) {
      entries.push_back(static_cast<uint16_t>(pe::kRelBasedHighLow << 12 | (targets[i] & 0xFFF)));
      ++i;
    }
    if (entries.size() % 2 != 0) {
      entries.push_back(0); // absolute: padding to a 32-bit boundary
    }
    const size_t start = out.size();
    out.resize(start + 8 + 2 * entries.size());
    Set32(&out[start], page);
    Set32(&out[start + 4], static_cast<uint32_t>(8 + 2 * entries.size()));
    for (size_t k = 0; k < entries.size(); ++k) {
      out[start + 8 + 2 * k] = static_cast<uint8_t>(entries[k]);
      out[start + 9 + 2 * k] = static_cast<uint8_t>(entries[k] >> 8);
    }
  }
  return out;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ImageError("cannot open the file");
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > pe::kMaxFileSize) {
    throw ImageError("the file is larger than " + std::to_string(pe::kMaxFileSize) + " bytes");
  }
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char *>(bytes.data()), size);
  if (!in) {
    throw ImageError("cannot read the file");
  }
  return bytes;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw ImageError("cannot write " + path);
  }
}

} // namespace imagetool
