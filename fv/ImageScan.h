// Finding the volumes of a firmware image.
#pragma once

#include <vector>

#include "Bytes.h"

namespace fv {

struct VolumeSpan {
  std::uint64_t offset, length;
};

// The volumes of Image, scanning 8-byte offsets outside the volumes already found. Throws FvError
// when a volume runs past the end of the image, and when none is found.
std::vector<VolumeSpan> FindVolumes(const Bytes &image);

} // namespace fv
