// The volumes of a firmware image as the fv fuzz target checks them: every volume, whether it lies
// in the image itself or inside volume-image sections and LZMA, plain or CRC-32 GUID-defined
// sections, read with cpboot-fv's own readers and nested walker (to its depth).
#pragma once

#include <optional>
#include <vector>

#include "Bytes.h"

namespace cpboot_fuzz {

struct ReachedVolume {
  fv::Bytes bytes;
  std::optional<std::uint64_t> flash; // its address when the image is mapped below 4 GiB
};

// Every volume of Image. Throws fv::FvError for a structure that cpboot-fv refuses.
std::vector<ReachedVolume> ReachableVolumes(const fv::Bytes &image);

} // namespace cpboot_fuzz
