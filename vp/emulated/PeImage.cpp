#include "emulated/PeImage.h"

#include <algorithm>
#include <cstring>
#include <functional>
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
constexpr uint32_t kTeHeaderSize = 40;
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

namespace {

// Where the headers put things, for either form of the image. Offsets here are from the load
// address: a TE file's RVAs are less `adjust` (the PE32 headers that were stripped, less the TE
// header that replaced them).
struct Layout {
  bool te = false;
  uint32_t adjust = 0;
  uint32_t entryRva = 0;
  uint64_t imageBase = 0;
  uint32_t sizeOfImage = 0;  // bytes of memory from the load address
  uint32_t headerBytes = 0;  // bytes of the file that lie in memory as they are, from 0
  uint64_t sectionTable = 0; // file offset
  uint32_t sectionCount = 0;
  uint32_t relocRva = 0; // as the headers give it (an RVA)
  uint32_t relocSize = 0;
  bool relocsStripped = false;
};

Layout ReadPeHeaders(const std::vector<uint8_t> &file, const Reader &r,
                     const std::function<void(const std::string &)> &fail) {
  Layout l;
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
  l.sectionCount = r.u16(fh + 2);
  const uint16_t optionalSize = r.u16(fh + 16);
  l.relocsStripped = (r.u16(fh + 18) & kRelocsStripped) != 0;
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
  l.sectionTable = oh + optionalSize;
  r.need(l.sectionTable, uint64_t{l.sectionCount} * kSectionHeaderSize, "the section table");
  l.entryRva = r.u32(oh + 16);
  l.imageBase = r.u32(oh + 28);
  l.sizeOfImage = r.u32(oh + 56);
  l.headerBytes = r.u32(oh + 60);
  if (l.headerBytes < l.sectionTable + uint64_t{l.sectionCount} * kSectionHeaderSize) {
    fail("SizeOfHeaders " + Hex(l.headerBytes) + " does not cover the headers");
  }
  const uint32_t dirCount = r.u32(oh + 92);
  if (dirCount > kBaseRelocDirectory) {
    const uint64_t d = oh + kOptionalFixedSize + 8 * kBaseRelocDirectory;
    if (d + 8 > oh + optionalSize) {
      fail("the optional header is too short for its data directories");
    }
    l.relocRva = r.u32(d);
    l.relocSize = r.u32(d + 4);
  }
  return l;
}

// The TE header: signature "VZ", machine, section count (8 bits), subsystem (8 bits), stripped
// size (16 bits), entry point RVA, base of code, image base (64 bits), then the base relocation
// and debug directories; the section table follows it.
Layout ReadTeHeaders(const Reader &r, const std::function<void(const std::string &)> &fail) {
  Layout l;
  l.te = true;
  r.need(0, kTeHeaderSize, "the TE header");
  const uint16_t machine = r.u16(2);
  if (machine != kMachineI386) {
    fail("machine is not IA-32 (" + Hex(machine) + ")");
  }
  l.sectionCount = r.u16(4) & 0xFF;
  const uint32_t stripped = r.u16(6);
  if (stripped < kTeHeaderSize) {
    fail("TE stripped size " + Hex(stripped) + " is smaller than the TE header");
  }
  l.adjust = stripped - kTeHeaderSize;
  l.entryRva = r.u32(8);
  l.imageBase = uint64_t{r.u32(16)} | uint64_t{r.u32(20)} << 32;
  l.relocRva = r.u32(24);
  l.relocSize = r.u32(28);
  l.sectionTable = kTeHeaderSize;
  l.headerBytes = kTeHeaderSize + l.sectionCount * kSectionHeaderSize;
  r.need(l.sectionTable, uint64_t{l.sectionCount} * kSectionHeaderSize, "the section table");
  if (l.imageBase > 0xFFFFFFFFu) {
    fail("TE image base " + Hex(static_cast<uint32_t>(l.imageBase >> 32)) +
         "... does not fit IA-32");
  }
  if (l.entryRva < l.adjust) {
    fail("the entry point " + Hex(l.entryRva) + " lies in the stripped headers");
  }
  // SizeOfImage is not in a TE header: the memory spans the sections.
  uint64_t end = l.headerBytes;
  for (uint32_t i = 0; i < l.sectionCount; ++i) {
    const uint64_t s = l.sectionTable + uint64_t{i} * kSectionHeaderSize;
    const uint32_t virtualSize = r.u32(s + 8);
    const uint64_t va = r.u32(s + 12);
    const uint32_t raw = r.u32(s + 16);
    end = std::max(end, va + (virtualSize != 0 ? virtualSize : raw) - l.adjust);
  }
  if (end > kMaxImageSize) {
    fail("the TE image spans " + Hex(end) + " bytes, out of range");
  }
  l.sizeOfImage = static_cast<uint32_t>(end);
  l.entryRva -= l.adjust;
  l.imageBase += l.adjust; // the load address at which no relocation is needed
  return l;
}

} // namespace

PeImage PeImage::Parse(const std::vector<uint8_t> &file, const std::string &path,
                       uint32_t loadAddress) {
  auto fail = [&](const std::string &what) { throw InputError(path, 0, what); };
  const std::function<void(const std::string &)> failFn = fail;
  Reader r(file, path);

  const bool te = r.has(0, 2) && file[0] == 'V' && file[1] == 'Z';
  if (!te && (!r.has(0, 2) || file[0] != 'M' || file[1] != 'Z')) {
    fail("not a PE32 or TE image (no MZ or VZ signature)");
  }
  const Layout l = te ? ReadTeHeaders(r, failFn) : ReadPeHeaders(file, r, failFn);
  const uint32_t sizeOfImage = l.sizeOfImage;
  const uint32_t sizeOfHeaders = l.headerBytes;
  const uint64_t sh = l.sectionTable;
  const uint32_t sectionCount = l.sectionCount;

  PeImage img;
  img.loadAddress_ = loadAddress;
  img.te_ = te;
  img.entryRva_ = l.entryRva;
  img.preferredBase_ = static_cast<uint32_t>(l.imageBase);
  if (sizeOfImage == 0 || sizeOfImage > kMaxImageSize) {
    fail("SizeOfImage " + Hex(sizeOfImage) + " is out of range");
  }
  if (uint64_t{loadAddress} + sizeOfImage > (uint64_t{1} << 32)) {
    fail("the image does not fit below 4 GiB at " + Hex(loadAddress));
  }
  if (sizeOfHeaders > sizeOfImage) {
    fail("SizeOfHeaders " + Hex(sizeOfHeaders) + " does not cover the headers");
  }
  r.need(0, sizeOfHeaders, "the headers");
  if (img.entryRva_ < sizeOfHeaders || img.entryRva_ >= sizeOfImage) {
    fail("the entry point " + Hex(img.entryRva_ + l.adjust) + " lies outside the image's sections");
  }

  img.bytes_.assign(sizeOfImage, 0);
  std::copy_n(file.begin(), sizeOfHeaders, img.bytes_.begin());
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint64_t s = sh + uint64_t{i} * kSectionHeaderSize;
    PeSection sec;
    const char *name = reinterpret_cast<const char *>(&file[s]);
    sec.name.assign(name, strnlen(name, 8));
    sec.virtualSize = r.u32(s + 8);
    const uint32_t va = r.u32(s + 12);
    sec.rawSize = r.u32(s + 16);
    const uint32_t pointer = r.u32(s + 20);
    sec.characteristics = r.u32(s + 36);
    if (va < l.adjust || (sec.rawSize != 0 && pointer < l.adjust)) {
      fail("section " + sec.name + " lies in the stripped headers");
    }
    sec.rva = va - l.adjust;
    sec.rawOffset = sec.rawSize != 0 ? pointer - l.adjust : 0;
    if (sec.rva < sizeOfHeaders || uint64_t{sec.rva} + sec.memorySize() > sizeOfImage) {
      fail("section " + sec.name + " lies outside SizeOfImage");
    }
    const uint32_t copied = std::min(sec.rawSize, sec.memorySize());
    r.need(sec.rawOffset, copied, "section " + sec.name);
    std::copy_n(file.begin() + sec.rawOffset, copied, img.bytes_.begin() + sec.rva);
    img.sections_.push_back(sec);
  }

  // Base relocations: blocks of (page RVA, block size, 16-bit entries of type << 12 | offset).
  const uint32_t relocSize = l.relocSize;
  const uint32_t delta = loadAddress - img.preferredBase_;
  if (relocSize == 0) {
    if (delta != 0) {
      fail(std::string(l.relocsStripped ? "the image's relocations are stripped"
                                        : "the image has no base relocations") +
           ": it cannot move to " + Hex(loadAddress));
    }
    return img;
  }
  if (l.relocRva < l.adjust) {
    fail("the base relocation table lies in the stripped headers");
  }
  const uint32_t relocRva = l.relocRva - l.adjust;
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
      const uint64_t rvaTarget = uint64_t{page} + (entry & 0xFFFu);
      if (type == kRelBasedAbsolute) {
        continue;
      }
      if (type != kRelBasedHighLow) {
        fail("unsupported base relocation type " + std::to_string(type) + " at " +
             Hex(static_cast<uint32_t>(rvaTarget)));
      }
      if (rvaTarget < l.adjust || rvaTarget - l.adjust + 4 > sizeOfImage) {
        fail("base relocation at " + Hex(static_cast<uint32_t>(rvaTarget)) +
             " lies outside SizeOfImage");
      }
      const uint32_t target = static_cast<uint32_t>(rvaTarget - l.adjust);
      const uint32_t v = word(target) + delta;
      std::memcpy(&img.bytes_[target], &v, 4);
      img.relocations_.push_back(target);
    }
    at += blockSize;
  }
  return img;
}

} // namespace vp
