#include "ImageFile.h"

#include <algorithm>
#include <fstream>

#include "hostio/OutputFile.h"
#include "pecoff/Relocations.h"

namespace imagetool {

uint32_t PeFile::Get32(const std::vector<uint8_t> &bytes, uint32_t at) {
  if (uint64_t{at} + 4 > bytes.size()) {
    throw ImageError("internal: load past the end of the image");
  }
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

void Put16(std::vector<uint8_t> &bytes, uint32_t at, uint16_t v) {
  bytes.at(at) = static_cast<uint8_t>(v);
  bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t> &bytes, uint32_t at, uint32_t v) {
  if (uint64_t{at} + 4 > bytes.size()) {
    throw ImageError("internal: store past the end of the image");
  }
  for (int i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

PeFile ParsePe(std::vector<uint8_t> bytes) {
  PeFile f;
  f.bytes = std::move(bytes);
  if (f.bytes.size() > pecoff::kMaxImageSize) {
    throw ImageError("the file is larger than " + std::to_string(pecoff::kMaxImageSize) + " bytes");
  }
  f.headers = pecoff::ParseHeaders(f.bytes.data(), f.bytes.size(), pecoff::Form::Pe32);
  pecoff::CheckExecutesInPlace(f.headers);
  for (const pecoff::Relocation &r :
       pecoff::ParseRelocations(f.headers, f.bytes.data(), f.bytes.size())) {
    f.relocations.push_back(r.rva);
  }
  if (f.headers.directory(pecoff::kBaseRelocDirectory).size == 0) {
    throw ImageError("the image has no base relocations");
  }
  std::sort(f.relocations.begin(), f.relocations.end());
  return f;
}

std::vector<uint8_t> BuildRelocationBlocks(const std::vector<uint32_t> &targets) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < targets.size()) {
    const uint32_t page = targets[i] & ~0xFFFu;
    std::vector<uint16_t> entries;
    while (i < targets.size() && (targets[i] & ~0xFFFu) == page) {
      entries.push_back(
          static_cast<uint16_t>(pecoff::kRelBasedHighLow << 12 | (targets[i] & 0xFFF)));
      ++i;
    }
    if (entries.size() % 2 != 0) {
      entries.push_back(pecoff::kRelBasedAbsolute); // padding to a 32-bit boundary
    }
    const size_t start = out.size();
    out.resize(start + pecoff::kRelocBlockHeaderSize + pecoff::kRelocEntrySize * entries.size());
    Put32(out, static_cast<uint32_t>(start), page);
    Put32(out, static_cast<uint32_t>(start + 4), static_cast<uint32_t>(out.size() - start));
    for (size_t k = 0; k < entries.size(); ++k) {
      Put16(out, static_cast<uint32_t>(start + 8 + 2 * k), entries[k]);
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
  if (size < 0 || size > pecoff::kMaxImageSize) {
    throw ImageError("the file is larger than " + std::to_string(pecoff::kMaxImageSize) + " bytes");
  }
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char *>(bytes.data()), size);
  if (!in) {
    throw ImageError("cannot read the file");
  }
  return bytes;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes,
               const std::string &input) {
  hostio::WriteOutputFile(path, bytes.data(), bytes.size(), {input});
}

} // namespace imagetool
