/*
 * Moves a PE32 image between its file bytes and a checked form that carries its relocations as a
 * sorted list of RVAs. ParsePe builds that form from bytes such as ReadFile returns, and
 * BuildRelocationBlocks turns a sorted list back into table bytes. Input file errors and accesses
 * outside a buffer become ImageError, while errors of the output code pass through WriteFile
 * untranslated.
 */
#include "ImageFile.h"

#include <algorithm>

#include "pecoff/Relocations.h"
#include "support/InputFile.h"
#include "support/LittleEndian.h"
#include "support/OutputFile.h"

namespace imagetool {

uint32_t PeFile::get32(const std::vector<uint8_t> &bytes, uint32_t at) {
  uint64_t v = 0;
  if (!support::LeReader(bytes.data(), bytes.size()).tryRead(at, 4, v)) {
    throw ImageError("internal: load past the end of the image");
  }
  return static_cast<uint32_t>(v);
}

// The vector must already have its final size: a store past the end throws and never grows it.
void Put16(std::vector<uint8_t> &bytes, uint32_t at, uint16_t v) {
  if (!support::LeWriter(bytes.data(), bytes.size()).tryWrite(at, 2, v)) {
    throw ImageError("internal: store past the end of the image");
  }
}
void Put32(std::vector<uint8_t> &bytes, uint32_t at, uint32_t v) {
  if (!support::LeWriter(bytes.data(), bytes.size()).tryWrite(at, 4, v)) {
    throw ImageError("internal: store past the end of the image");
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
  // This tests the directory's size, not the list, so a table that yields no relocated words still
  // passes here.
  if (f.headers.directory(pecoff::kBaseRelocDirectory).size == 0) {
    throw ImageError("the image has no base relocations");
  }
  // Blocks in the file may come in any page order, but BuildRelocationBlocks groups only
  // neighbours and would emit several blocks for one page from an unsorted list.
  std::sort(f.relocations.begin(), f.relocations.end());
  return f;
}

// Targets 0x1004, 0x1010 and 0x2008 give two blocks of 12 bytes: page 0x1000 with two entries, and
// page 0x2000 with one entry plus padding. An empty list gives no bytes.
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
    // The stored block size counts the header and the padding entry, since a reader adds it to
    // reach the next block.
    Put32(out, static_cast<uint32_t>(start + 4), static_cast<uint32_t>(out.size() - start));
    for (size_t k = 0; k < entries.size(); ++k) {
      Put16(out, static_cast<uint32_t>(start + 8 + 2 * k), entries[k]);
    }
  }
  return out;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  try {
    return support::ReadInputBytes(path, pecoff::kMaxImageSize);
  } catch (const support::InputFileError &e) {
    switch (e.kind()) {
    case support::InputFileError::Kind::Open:
      throw ImageError("cannot open the file");
    case support::InputFileError::Kind::TooLarge:
      throw ImageError("the file is larger than " + std::to_string(pecoff::kMaxImageSize) +
                       " bytes");
    case support::InputFileError::Kind::Directory:
    case support::InputFileError::Kind::NotRegular:
      throw ImageError(e.what());
    case support::InputFileError::Kind::Read:
    case support::InputFileError::Kind::Changed:
      break;
    }
    throw ImageError("cannot read the file");
  }
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes,
               const std::string &input) {
  support::WriteOutputFile(path, bytes.data(), bytes.size(), {input});
}

} // namespace imagetool
