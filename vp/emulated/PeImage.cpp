/*
 * Turns the bytes of an image file into the memory it occupies at one load address. The headers
 * and relocations are parsed first, then headers and sections are copied into a zeroed buffer, and
 * the listed words are patched there last. Offsets from the parser are lowered by `adjust` on the
 * way, so that they index that buffer directly.
 */
#include "emulated/PeImage.h"

#include <algorithm>
#include <cstring>

#include "common/Errors.h"
#include "common/InputFile.h"
#include "pecoff/ImageError.h"
#include "pecoff/ImageHeaders.h"
#include "pecoff/Relocations.h"

namespace vp {

PeImage PeImage::load(const std::string &path, uint32_t loadAddress) {
  // No usable image is larger than the largest SizeOfImage plus its headers and tables.
  const std::string data = ReadInputFile(path, 2 * pecoff::kMaxImageSize);
  return parse(std::vector<uint8_t>(data.begin(), data.end()), path, loadAddress);
}

PeImage PeImage::parse(const std::vector<uint8_t> &file, const std::string &path,
                       uint32_t loadAddress) {
  // Throws on every call, so the code after a failed check or the catch below never runs with
  // half-filled headers.
  auto fail = [&](const std::string &what) { throw InputError(path, 0, what); };
  pecoff::ImageHeaders h;
  std::vector<pecoff::Relocation> relocations;
  try {
    h = pecoff::ParseHeaders(file.data(), file.size(), pecoff::Form::Either);
    relocations = pecoff::ParseRelocations(h, file.data(), file.size());
  } catch (const pecoff::ImageError &e) {
    fail(e.what());
  }
  const uint32_t sizeOfImage = h.sizeOfImage - h.adjust; // bytes of memory from the load address
  const uint32_t headerBytes = h.headersEnd - h.adjust;  // bytes of the file that lie as they are

  PeImage img;
  img.loadAddress_ = loadAddress;
  img.te_ = h.te;
  img.entryRva_ = h.entryPoint - h.adjust;
  // The load address at which no relocation is needed.
  img.preferredBase_ = static_cast<uint32_t>(h.imageBase + h.adjust);
  // Added in 64 bits, as a 32-bit sum would wrap: 0xFFFF0000 + 0x10000 just fits, one byte more
  // fails.
  if (uint64_t{loadAddress} + sizeOfImage > (uint64_t{1} << 32)) {
    fail("the image does not fit below 4 GiB at " + pecoff::Hex(loadAddress));
  }

  // Bytes that no copy below reaches, such as a section's uninitialized tail, stay zero.
  img.bytes_.assign(sizeOfImage, 0);
  std::copy_n(file.begin(), headerBytes, img.bytes_.begin());
  for (const pecoff::Section &s : h.sections) {
    PeSection sec;
    sec.name = s.name;
    sec.rva = s.virtualAddress - h.adjust;
    sec.virtualSize = s.virtualSize;
    sec.rawOffset = s.rawOffset;
    sec.rawSize = s.rawSize;
    sec.characteristics = s.characteristics;
    std::copy_n(file.begin() + s.rawOffset, s.initializedSize(), img.bytes_.begin() + sec.rva);
    img.sections_.push_back(sec);
  }

  // Modulo 2^32, so moving down works too: from 0xFFF00000 to 0x00100000 delta is 0x00200000, and
  // a word 0xFFF01234 wraps to 0x00101234.
  const uint32_t delta = loadAddress - img.preferredBase_;
  if (h.directory(pecoff::kBaseRelocDirectory).size == 0 && delta != 0) {
    fail(std::string((h.fileCharacteristics & pecoff::kRelocsStripped) != 0
                         ? "the image's relocations are stripped"
                         : "the image has no base relocations") +
         ": it cannot move to " + pecoff::Hex(loadAddress));
  }
  // Runs with a zero delta as well: the words keep their values, but their offsets are still
  // recorded.
  for (const pecoff::Relocation &r : relocations) {
    const uint32_t target = r.rva - h.adjust;
    uint32_t v;
    // Copied through memcpy because the word may lie at an unaligned offset.
    std::memcpy(&v, &img.bytes_[target], 4);
    v += delta;
    std::memcpy(&img.bytes_[target], &v, 4);
    img.relocations_.push_back(target);
  }
  return img;
}

} // namespace vp
