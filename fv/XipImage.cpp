// PE32 and TE images in place: their headers and base relocations are read and checked by pecoff/.
#include "XipImage.h"

#include <algorithm>

#include "pecoff/ImageError.h"
#include "pecoff/ImageHeaders.h"
#include "pecoff/PeLayout.h"
#include "pecoff/Relocations.h"

namespace fv {

namespace {

std::uint64_t LowestPowerOfTwo(std::uint64_t Value) {
  return Value & (~Value + 1);
}

// The checked headers of an image that can execute in place.
pecoff::ImageHeaders ReadHeaders(const Bytes &Image, bool Te) {
  try {
    pecoff::ImageHeaders H = pecoff::ParseHeaders(Image.data(), Image.size(),
                                                  Te ? pecoff::Form::Te : pecoff::Form::Pe32);
    pecoff::CheckExecutesInPlace(H);
    return H;
  } catch (const pecoff::ImageError &E) {
    throw FvError(E.what());
  }
}

XipImageInfo InfoOf(const pecoff::ImageHeaders &H) {
  XipImageInfo Info{};
  Info.Te = H.te;
  Info.ImageBase = H.imageBase;
  Info.StartToBase = 0 - std::uint64_t{H.adjust};
  Info.HasRelocations = H.directory(pecoff::kBaseRelocDirectory).size != 0;
  if (!H.te) {
    Info.Alignment = H.sectionAlignment;
    return Info;
  }
  // A TE header keeps no section alignment: the sections' addresses tell the least it can be.
  Info.Alignment = 4096;
  for (const pecoff::Section &S : H.sections) {
    if (S.virtualAddress != 0) {
      Info.Alignment = std::min(Info.Alignment, LowestPowerOfTwo(S.virtualAddress));
    }
  }
  return Info;
}

} // namespace

XipImageInfo ReadXipImage(const Bytes &Image, bool Te) {
  return InfoOf(ReadHeaders(Image, Te));
}

std::uint64_t StartResidue(const XipImageInfo &Info) {
  return (0 - Info.StartToBase) & (Info.Alignment - 1);
}

void RebaseXipImage(Bytes &Image, bool Te, std::uint64_t Address) {
  const pecoff::ImageHeaders H = ReadHeaders(Image, Te);
  const XipImageInfo Info = InfoOf(H);
  std::uint64_t NewBase = Address + Info.StartToBase;
  std::uint64_t Delta = NewBase - Info.ImageBase;
  if (NewBase > 0xFFFFFFFFull) {
    throw FvError("the image would run above 4 GiB");
  }
  std::vector<pecoff::Relocation> Relocations;
  try {
    Relocations = pecoff::ParseRelocations(H, Image.data(), Image.size());
  } catch (const pecoff::ImageError &E) {
    throw FvError(E.what());
  }
  WriteLe(Image, H.imageBaseField, H.imageBaseWidth, NewBase);
  for (const pecoff::Relocation &R : Relocations) {
    std::uint64_t At = pecoff::FileOffsetOf(H, R.rva, 4, "a relocation");
    WriteLe(Image, At, 4, ReadLe(Image, At, 4, "a relocated field") + Delta);
  }
}

} // namespace fv
