// Finding volumes.
#include "ImageScan.h"

#include "Volume.h"

namespace fv {

std::vector<VolumeSpan> FindVolumes(const Bytes &image) {
  std::vector<VolumeSpan> found;
  std::uint64_t p = 0;
  while (p < image.size()) {
    if (!LooksLikeVolume(image, p)) {
      p += 8;
      continue;
    }
    std::uint64_t length = VolumeLength(image, p);
    if (length > image.size() - p) {
      throw FvError("the volume at " + Hex(p) + " records the length " + Hex(length) +
                    ", past the end of the image");
    }
    found.push_back({p, length});
    p += AlignUp(length, 8);
  }
  if (found.empty()) {
    throw FvError("not a firmware image: no firmware volume found");
  }
  return found;
}

} // namespace fv
