// Finding volumes.
#include "ImageScan.h"

#include "Volume.h"

namespace fv {

std::vector<VolumeSpan> FindVolumes(const Bytes &Image) {
  std::vector<VolumeSpan> Found;
  std::uint64_t P = 0;
  while (P < Image.size()) {
    if (!LooksLikeVolume(Image, P)) {
      P += 8;
      continue;
    }
    std::uint64_t Length = VolumeLength(Image, P);
    if (Length > Image.size() - P) {
      throw FvError("the volume at " + Hex(P) + " records the length " + Hex(Length) +
                    ", past the end of the image");
    }
    Found.push_back({P, Length});
    P += AlignUp(Length, 8);
  }
  if (Found.empty()) {
    throw FvError("not a firmware image: no firmware volume found");
  }
  return Found;
}

} // namespace fv
