// The emulated machine that outlives a target: the Unicorn engine with its memory map, hooks and
// translated code, and the host memory that backs RAM, the image and the stub page. Opening an
// engine and translating the image's code again costs more than a short run, so a target hands
// its machine back when it ends and the next target with the same shape takes it over, reset
// (MachinePool.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <unicorn/unicorn.h>

#include "platform/HostBlock.h"

namespace vp::emulated {

class UnicornTarget;
struct Machine;

// One memory-mapped I/O region of the machine; the hooks' data.
struct MmioRegion {
  Machine *machine;
  uint32_t base;
};

// What a machine's hooks and translated code depend on: a machine is taken over only by a target
// of the same shape. Every option that changes which hooks addHooks installs belongs here.
struct MachineShape {
  std::vector<uint8_t> image; // the image's bytes as loaded
  bool dataWritable = true;
  bool perInstruction = true;
  bool operator==(const MachineShape &o) const {
    return dataWritable == o.dataWritable && perInstruction == o.perInstruction && image == o.image;
  }
};

struct Machine {
  Machine(size_t imageBytes, MachineShape machineShape);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Back to the state of a new machine for the next target: RAM zero, the image's bytes as
  // loaded, the stub page's rets, the CPU as the engine opened it. The memory map, the hooks
  // and the translated code stay.
  void reset();

  MachineShape shape;
  uc_engine *uc = nullptr;
  HostBlock ram;
  HostBlock image;
  HostBlock stubs;
  uc_context *opened = nullptr;   // the CPU as uc_open left it
  UnicornTarget *owner = nullptr; // the target that the hooks serve
  bool hooked = false;            // addHooks has run
  std::vector<std::unique_ptr<MmioRegion>> regions;
  // The interrupt-flag instructions hooked one by one in block mode, and whether one hook on
  // every instruction replaced them (they belong to the translated code, which stays).
  std::set<uint64_t> flagHooks;
  bool flagHookAll = false;
};

// A machine of this shape, reset, if one was handed back; else a new one (RunError when the
// engine cannot be opened).
std::unique_ptr<Machine> TakeMachine(size_t imageBytes, MachineShape shape);

// Keeps `machine` for the next target (dropping the one kept before).
void ReturnMachine(std::unique_ptr<Machine> machine);

} // namespace vp::emulated
