// What a buffer that should be a firmware file or image is, when it is not one, so that the error
// line names what was given instead of a size or checksum that does not fit.
#pragma once

#include <string>

#include "Bytes.h"

namespace fv {

// "a PE32 image", "a TE image" or "a firmware volume" for a buffer that starts as one, else "".
std::string OtherKind(const Bytes &data);

// True when Data is exactly one valid firmware file (its header, size and checksums).
bool IsFirmwareFile(const Bytes &data);

// Throws FvError when Data is not a valid firmware file: "not a firmware file: a PE32 image" (or
// the other kind it is), else the error of its header.
void CheckFirmwareFile(const Bytes &data);

} // namespace fv
