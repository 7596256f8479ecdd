// PE32 and TE images in place: their headers and base relocations are read and checked by pecoff/.
#include "XipImage.h"

#include <algorithm>

#include "pecoff/ImageError.h"
#include "pecoff/ImageHeaders.h"
#include "pecoff/PeLayout.h"
#include "pecoff/Relocations.h"

namespace fv {

namespace {

std::uint64_t LowestPowerOfTwo(std::uint64_t value) {
  return value & (~value + 1);
}

// The checked headers of an image that can execute in place.
pecoff::ImageHeaders ReadHeaders(const Bytes &image, bool te) {
  try {
    pecoff::ImageHeaders h = pecoff::ParseHeaders(image.data(), image.size(),
                                                  te ? pecoff::Form::Te : pecoff::Form::Pe32);
    pecoff::CheckExecutesInPlace(h);
    return h;
  } catch (const pecoff::ImageError &e) {
    throw FvError(e.what());
  }
}

XipImageInfo InfoOf(const pecoff::ImageHeaders &h) {
  XipImageInfo info{};
  info.te = h.te;
  info.imageBase = h.imageBase;
  info.startToBase = 0 - std::uint64_t{h.adjust};
  info.hasRelocations = h.directory(pecoff::kBaseRelocDirectory).size != 0;
  if (!h.te) {
    info.alignment = h.sectionAlignment;
    return info;
  }
  // A TE header keeps no section alignment: the sections' addresses tell the least it can be.
  info.alignment = 4096;
  for (const pecoff::Section &s : h.sections) {
    if (s.virtualAddress != 0) {
      info.alignment = std::min(info.alignment, LowestPowerOfTwo(s.virtualAddress));
    }
  }
  return info;
}

} // namespace

XipImageInfo ReadXipImage(const Bytes &image, bool te) {
  return InfoOf(ReadHeaders(image, te));
}

std::uint64_t StartResidue(const XipImageInfo &info) {
  return (0 - info.startToBase) & (info.alignment - 1);
}

void RebaseXipImage(Bytes &image, bool te, std::uint64_t address) {
  const pecoff::ImageHeaders h = ReadHeaders(image, te);
  const XipImageInfo info = InfoOf(h);
  std::uint64_t newBase = address + info.startToBase;
  std::uint64_t delta = newBase - info.imageBase;
  if (newBase > 0xFFFFFFFFull) {
    throw FvError("the image would run above 4 GiB");
  }
  std::vector<pecoff::Relocation> relocations;
  try {
    relocations = pecoff::ParseRelocations(h, image.data(), image.size());
  } catch (const pecoff::ImageError &e) {
    throw FvError(e.what());
  }
  WriteLe(image, h.imageBaseField, h.imageBaseWidth, newBase);
  for (const pecoff::Relocation &r : relocations) {
    std::uint64_t at = pecoff::FileOffsetOf(h, r.rva, 4, "a relocation");
    WriteLe(image, at, 4, ReadLe(image, at, 4, "a relocated field") + delta);
  }
}

} // namespace fv
