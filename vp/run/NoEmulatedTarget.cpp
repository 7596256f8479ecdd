/*
 * Makes every request for an emulated target fail with RunError, creating nothing.
 */
#include <stdexcept>

#include "emulated/EmulatedTarget.h"
#include "run/Runner.h"

namespace vp {
std::unique_ptr<Target> MakeEmulatedTarget(const Scenario &, const std::string &) {
  throw RunError("the emulated target is not built");
}
} // namespace vp
