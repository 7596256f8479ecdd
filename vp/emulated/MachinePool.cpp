// One machine kept between targets. A fuzzer or a test suite runs thousands of scenarios in one
// process; each new engine costs its set-up and the translation of every block again.
#include "emulated/Machine.h"

#include <sys/mman.h>
#include <sys/prctl.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "common/Errors.h"
#include "emulated/EmulatedTarget.h"
#include "platform/HostFunctions.h"

namespace vp::emulated {
namespace {

constexpr uint8_t kRetByte = 0xC3;
constexpr uint8_t kHltByte = 0xF4;
constexpr uint32_t kStubBytes = 16;

void Check(uc_err err, const char *what) {
  if (err != UC_ERR_OK) {
    throw RunError(std::string("emulator: ") + what + ": " + uc_strerror(err));
  }
}

void FillStubs(HostBlock &stubs) {
  std::memset(stubs.data, kHltByte, stubs.size);
  for (int i = 0; i < kHostFunctionCount; ++i) {
    stubs.data[i * kStubBytes] = kRetByte;
  }
}

struct Pool {
  std::mutex lock;
  std::unique_ptr<Machine> idle;
};

// Never destroyed: the engine kept at exit is not closed, since closing it (freeing its every
// translation and table, some 0.5 ms) gains a process that ends nothing. It stays reachable from
// here, so a leak check does not count it.
Pool &ThePool() {
  static Pool &pool = *new Pool;
  return pool;
}

} // namespace

Machine::Machine(size_t imageBytes, MachineShape machineShape)
    : shape(std::move(machineShape)), ram(kRamSize), image(imageBytes), stubs(kPage) {
  std::memcpy(image.data, shape.image.data(), shape.image.size());
  FillStubs(stubs);
  // The emulator's code buffer and the guest RAM are large anonymous mappings of which a run
  // touches a few pages; as transparent huge pages each first touch would zero 2 MiB.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), "opening the IA-32 CPU");
  Check(uc_context_alloc(uc, &opened), "keeping the CPU state");
  Check(uc_context_save(uc, opened), "keeping the CPU state");
}

Machine::~Machine() {
  if (opened != nullptr) {
    uc_context_free(opened);
  }
  if (uc != nullptr) {
    uc_close(uc);
  }
}

void Machine::reset() {
  // Zero again at no cost but for the pages the last run touched.
  if (madvise(ram.data, ram.size, MADV_DONTNEED) != 0) {
    std::memset(ram.data, 0, ram.size);
  }
  std::memset(image.data, 0, image.size);
  std::memcpy(image.data, shape.image.data(), shape.image.size());
  FillStubs(stubs);
  Check(uc_context_restore(uc, opened), "resetting the CPU");
  owner = nullptr;
}

std::unique_ptr<Machine> TakeMachine(size_t imageBytes, MachineShape shape) {
  std::unique_ptr<Machine> kept;
  {
    Pool &pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    kept = std::move(pool.idle);
  }
  if (kept != nullptr && kept->image.size == imageBytes && kept->shape == shape) {
    kept->reset();
    return kept;
  }
  kept.reset(); // of another shape: closed before a new one opens
  return std::make_unique<Machine>(imageBytes, std::move(shape));
}

void ReturnMachine(std::unique_ptr<Machine> machine) {
  machine->owner = nullptr;
  Pool &pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  pool.idle = std::move(machine);
}

} // namespace vp::emulated
