#include "emulated/PeImage.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "common/Errors.h"
#include "common/InputFile.h"

namespace vp {
namespace {

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
// The optional header up to and including NumberOfRvaAndSizes.
constexpr uint32_t kOptionalFixedSize = 96;
constexpr uint32_t kBaseRelocDirectory = 5;
constexpr uint32_t kMaxImageSize = 16u << 20;
constexpr unsigned kRelBasedAbsolute = 0;
constexpr unsigned kRelBasedHighLow = 3;

std::string Hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

// Bounds-checked little-endian reads of the file; a read past its end means it was cut short.
class Reader {
public:
  Reader(const std::vector<uint8_t> &data, const std::string &path) : data_(data), path_(path) {}
  bool has(uint64_t offset, uint64_t size) const { return offset + size <= data_.size(); }
  void need(uint64_t offset, uint64_t size, const std::string &what) const {
    if (!has(offset, size)) {
      throw InputError(path_, 0,
                       "truncated PE32 image: " + what + " ends past the end of the file");
    }
  }
  uint16_t u16(uint64_t offset) const { return static_cast<uint16_t>(u(offset, 2)); }
  uint32_t u32(uint64_t offset) const { return static_cast<uint32_t>(u(offset, 4)); }

private:
  uint64_t u(uint64_t offset, unsigned size) const {
    need(offset, size, "a header field");
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      v |= uint64_t{data_[offset + i]} << (8 * i);
    }
    return v;
  }
  const std::vector<uint8_t> &data_;
  const std::string &path_;
};

} // namespace

PeImage PeImage::Load(const std::string &path, uint32_t loadAddress) {
  // No usable image is larger than the largest SizeOfImage plus its headers and tables.
  const std::string data = ReadInputFile(path, 2 * kMaxImageSize);
  return Parse(std::vector<uint8_t>(data.begin(), data.end()), path, loadAddress);
}

PeImage PeImage::Parse(const std::vector<uint8_t> &file, const std::string &path,
                       uint32_t loadAddress) {
  auto fail = [&](const std::string &what) { throw InputError(path, 0, what); };
  Reader r(file, path);

  if (!r.has(0, 2) || file[0] != 'M' || file[1] != 'Z') {
    fail("not a PE32 image (no MZ signature)");
  }
  r.need(0, 0x40, "the DOS header");
  const uint32_t pe = r.u32(0x3C);
  r.need(pe, 4 + kFileHeaderSize, "the PE header");
  if (std::memcmp(&file[pe], "PE\0\0", 4) != 0) {
    fail("not a PE32 image (no PE signature at " + Hex(pe) + ")");
  }
  const uint64_t fh = pe + 4;
  const uint16_t machine = r.u16(fh);
  if (machine != kMachineI386) {
    fail("machine is not IA-32 (" + Hex(machine) + ")");
  }
  const uint16_t sectionCount = r.u16(fh + 2);
  const uint16_t optionalSize = r.u16(fh + 16);
  const uint16_t characteristics = r.u16(fh + 18);
  const uint64_t oh = fh + kFileHeaderSize;
  r.need(oh, 2, "the optional header");
  const uint16_t magic = r.u16(oh);
  if (magic != kMagicPe32) {
    fail("not a PE32 image (optional header magic " + Hex(magic) + ")");
  }
  if (optionalSize < kOptionalFixedSize) {
    fail("not a PE32 image (optional header of " + std::to_string(optionalSize) + " bytes)");
  }
  r.need(oh, optionalSize, "the optional header");
  const uint64_t sh = oh + optionalSize;
  r.need(sh, uint64_t{sectionCount} * kSectionHeaderSize, "the section table");

  PeImage img;
  img.loadAddress_ = loadAddress;
  img.entryRva_ = r.u32(oh + 16);
  img.preferredBase_ = r.u32(oh + 28);
  const uint32_t sizeOfImage = r.u32(oh + 56);
  const uint32_t sizeOfHeaders = r.u32(oh + 60);
  const uint32_t dirCount = r.u32(oh + 92);
  if (sizeOfImage == 0 || sizeOfImage > kMaxImageSize) {
    fail("SizeOfImage " + Hex(sizeOfImage) + " is out of range");
  }
  if (uint64_t{loadAddress} + sizeOfImage > (uint64_t{1} << 32)) {
    fail("the image does not fit below 4 GiB at " + Hex(loadAddress));
  }
  if (sizeOfHeaders > sizeOfImage ||
      sizeOfHeaders < sh + uint64_t{sectionCount} * kSectionHeaderSize) {
    fail("SizeOfHeaders " + Hex(sizeOfHeaders) + " does not cover the headers");
  }
  r.need(0, sizeOfHeaders, "the headers");
  if (img.entryRva_ < sizeOfHeaders || img.entryRva_ >= sizeOfImage) {
    fail("the entry point " + Hex(img.entryRva_) + " lies outside the image's sections");
  }

  img.bytes_.assign(sizeOfImage, 0);
  std::copy_n(file.begin(), sizeOfHeaders, img.bytes_.begin());
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint64_t s = sh + uint64_t{i} * kSectionHeaderSize;
    PeSection sec;
    const char *name = reinterpret_cast<const char *>(&file[s]);
    sec.name.assign(name, strnlen(name, 8));
    sec.virtualSize = r.u32(s + 8);
    sec.rva = r.u32(s + 12);
    sec.rawSize = r.u32(s + 16);
    sec.rawOffset = r.u32(s + 20);
    sec.characteristics = r.u32(s + 36);
    if (sec.rva < sizeOfHeaders || uint64_t{sec.rva} + sec.memorySize() > sizeOfImage) {
      fail("section " + sec.name + " lies outside SizeOfImage");
    }
    const uint32_t copied = std::min(sec.rawSize, sec.memorySize());
    r.need(sec.rawOffset, copied, "section " + sec.name);
    std::copy_n(file.begin() + sec.rawOffset, copied, img.bytes_.begin() + sec.rva);
    img.sections_.push_back(sec);
  }

  // Base relocations: blocks of (page RVA, block size, 16-bit entries of type << 12 | offset).
  uint32_t relocRva = 0;
  uint32_t relocSize = 0;
  if (dirCount > kBaseRelocDirectory) {
    const uint64_t d = oh + kOptionalFixedSize + 8 * kBaseRelocDirectory;
    if (d + 8 > oh + optionalSize) {
      fail("the optional header is too short for its data directories");
    }
    relocRva = r.u32(d);
    relocSize = r.u32(d + 4);
  }
  const uint32_t delta = loadAddress - img.preferredBase_;
  if (relocSize == 0) {
    if (delta != 0) {
      fail(std::string((characteristics & kRelocsStripped) != 0
                           ? "the image's relocations are stripped"
                           : "the image has no base relocations") +
           ": it cannot move to " + Hex(loadAddress));
    }
    return img;
  }
  if (uint64_t{relocRva} + relocSize > sizeOfImage) {
    fail("the base relocation table lies outside SizeOfImage");
  }
  uint32_t at = relocRva;
  const uint32_t end = relocRva + relocSize;
  auto word = [&](uint32_t rva) {
    uint32_t v;
    std::memcpy(&v, &img.bytes_[rva], 4);
    return v;
  };
  while (at < end) {
    if (end - at < 8) {
      fail("a base relocation block is cut short");
    }
    const uint32_t page = word(at);
    const uint32_t blockSize = word(at + 4);
    if (blockSize < 8 || blockSize % 2 != 0 || blockSize > end - at) {
      fail("base relocation block at " + Hex(at) + " has a bad size " + Hex(blockSize));
    }
    for (uint32_t e = at + 8; e < at + blockSize; e += 2) {
      const uint16_t entry = static_cast<uint16_t>(img.bytes_[e] | img.bytes_[e + 1] << 8);
      const unsigned type = entry >> 12;
      const uint32_t target = page + (entry & 0xFFFu);
      if (type == kRelBasedAbsolute) {
        continue;
      }
      if (type != kRelBasedHighLow) {
        fail("unsupported base relocation type " + std::to_string(type) + " at " + Hex(target));
      }
      if (uint64_t{target} + 4 > sizeOfImage) {
        fail("base relocation at " + Hex(target) + " lies outside SizeOfImage");
      }
      const uint32_t v = word(target) + delta;
      std::memcpy(&img.bytes_[target], &v, 4);
      img.relocations_.push_back(target);
    }
    at += blockSize;
  }
  return img;
}

} // namespace vp
