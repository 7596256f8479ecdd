// What the module may store into on the emulated target: its stack, the HOB list, the caller's
// Flag byte and its writable data (EcamBaseCache); every other byte of the image and of the RAM
// below the stack must stay as the set-up left it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/Runner.h"

namespace cpboot_fuzz {

// The RAM below the stack as the set-up left it, and the first byte not yet allocated then.
struct RamWatch {
  std::vector<uint8_t> setUp;
  uint64_t freeFrom = 0;
};

// Keeps in `w` the RAM of `run` (on the emulated target, before it runs), reusing w's storage.
void WatchRam(vp::ScenarioRun &run, RamWatch &w);

// After the run: "" when the module stored only where it may, else where it stored first.
std::string CheckStores(vp::ScenarioRun &run, const RamWatch &w);

} // namespace cpboot_fuzz
