// The native target: the module compiled for the host and linked into this program. Its bus
// accesses arrive through the host backend's seam; its calls into the PEI Foundation and the
// consumed PPIs reach host functions whose addresses sit in the tables in host memory.
#pragma once

#include <memory>

#include "platform/Target.h"

namespace vp {

// Only one native target can exist at a time: the module it runs is one set of globals.
std::unique_ptr<Target> MakeNativeTarget();

} // namespace vp
