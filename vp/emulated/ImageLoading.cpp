// The IA-32 image in Unicorn: flat 32-bit protected mode, ring 0, with this memory map
// (docs/emulation.md has the reasons):
//
//   0x00000000-0x000FFFFF  unclaimed MMIO (a NULL dereference reads all ones through the chipset)
//   0x00100000-0x010FFFFF  RAM: PEI structures allocated upwards, the stack in its top 1 MiB
//   ...                    MMIO: the ECAM window, the doorbell block, everything unclaimed
//   0xFFF00000-...         the image, relocated to this address and executed in place
//   0xFFFFE000-0xFFFFEFFF  host-function stubs (one `ret` each) and the stop address
//   ...-0xFFFFFFFF         unclaimed MMIO
//
// Every MMIO region forwards to Chipset::memRead/memWrite, which models and traces the access.
// RAM and the image are never covered by MMIO: where the ECAM window would overlap the image or
// the stub page, those win. (RAM lies below 64 MiB, where no window can start.)
#include "emulated/UnicornTarget.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace vp {
namespace emulated {

namespace {

MachineShape ShapeOf(const PeImage &image, bool dataWritable, bool perInstruction) {
  MachineShape s;
  s.image = image.bytes();
  s.dataWritable = dataWritable;
  s.perInstruction = perInstruction;
  return s;
}

} // namespace

// The hook on every instruction counts them exactly (and samples the stack) where the figures
// are wanted, or where a dropped store must be stepped over one instruction at a time; otherwise
// a hook on every translation block counts blocks (see addHooks).
UnicornTarget::UnicornTarget(const Scenario &scenario, PeImage image,
                             const EmulatedOptions &options)
    : dataWritable_(scenario.platform.dataWritable), options_(options), image_(std::move(image)),
      perInstruction_(options_.measure || !dataWritable_ || options_.debug != nullptr),
      machine_(TakeMachine(PageUp(image_.sizeOfImage()),
                           ShapeOf(image_, dataWritable_, perInstruction_))),
      ram_(machine_->ram), imageMem_(machine_->image), stubs_(machine_->stubs),
      memory_(ram_, imageMem_, stubs_), uc_(machine_->uc) {
  static_assert(kStubStride == 16 && kRet == 0xC3 && kHlt == 0xF4, "the stubs of Machine.h");
  machine_->owner = this;
}

UnicornTarget::~UnicornTarget() {
  if (reusable()) {
    ReturnMachine(std::move(machine_));
  }
}

bool UnicornTarget::reusable() const {
  if (options_.debug != nullptr || foreignCode_ || !machine_) {
    return false;
  }
  // Every byte outside the writable sections, which may change, must be as loaded. A hostile
  // image's sections may come in any order and overlap: the writable ranges are sorted first.
  const std::vector<uint8_t> &loaded = image_.bytes();
  std::vector<std::pair<size_t, size_t>> writable;
  for (const PeSection &s : image_.sections()) {
    if (s.writable()) {
      const size_t begin = std::min<size_t>(s.rva, loaded.size());
      writable.emplace_back(begin, std::min<size_t>(begin + s.memorySize(), loaded.size()));
    }
  }
  std::sort(writable.begin(), writable.end());
  size_t from = 0; // compared up to here
  for (const auto &[begin, end] : writable) {
    if (begin > from &&
        std::memcmp(imageMem_.data + from, loaded.data() + from, begin - from) != 0) {
      return false;
    }
    from = std::max(from, end);
  }
  return std::memcmp(imageMem_.data + from, loaded.data() + from, loaded.size() - from) == 0;
}

void UnicornTarget::noteCode(uint64_t begin, uint64_t end) {
  if (begin >= kStubPage && end <= kHighPointerCell) {
    return; // the stubs and the stop address
  }
  if (begin < kImageBase || end > kImageBase + image_.sizeOfImage()) {
    foreignCode_ = true;
    return;
  }
  for (const PeSection &s : image_.sections()) {
    const uint64_t sb = kImageBase + uint64_t{s.rva};
    if (s.writable() && begin < sb + s.memorySize() && end > sb) {
      foreignCode_ = true;
    }
  }
}

void UnicornTarget::connect(Chipset &chipset, HostFunctions &functions) {
  chipset_ = &chipset;
  functions_ = &functions;
  mapMemory();
  if (!machine_->hooked) {
    addHooks();
    machine_->hooked = true;
  }
}

void UnicornTarget::mapMemory() {
  // Flash whose data takes no stores is mapped read-only; onImageWrite drops each store.
  const uint32_t imageProt = dataWritable_ ? UC_PROT_READ | UC_PROT_WRITE : UC_PROT_READ;
  if (machine_->hooked) { // the map of a machine that served another target stays
    if (!dataWritable_) { // a step over a dropped store may have ended with the image writable
      check(uc_mem_protect(uc_, kImageBase, imageMem_.size, imageProt), "protecting the image");
    }
    return;
  }
  // Nothing is mapped executable: the translator's reads of code then reach onFetch, which
  // checks each block before it is translated (AccessHooks.cpp).
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_READ | UC_PROT_WRITE, ram_.data),
        "mapping RAM");
  check(uc_mem_map_ptr(uc_, kImageBase, imageMem_.size, imageProt, imageMem_.data),
        "mapping the image");
  check(uc_mem_map_ptr(uc_, kStubPage, kPage, UC_PROT_READ, stubs_.data), "mapping the stub page");

  // The rest of the 4 GiB as MMIO, cut at the edges of RAM, the image, the stub page and the
  // doorbell block. Each region hands the chipset the whole address, so the ECAM window needs
  // no region of its own (its edges are page-aligned, and an access across a page is split
  // before it reaches a region): the map does not depend on the scenario, and a machine serves
  // the next target as it is.
  std::vector<uint64_t> cuts{0,
                             kRamBase,
                             uint64_t{kRamBase} + kRamSize,
                             kImageBase,
                             kImageBase + imageMem_.size,
                             kStubPage,
                             kStubPage + kPage,
                             kDoorbellBase,
                             kDoorbellBase + kDoorbellSize,
                             1ull << 32};
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  auto claimed = [&](uint64_t a) {
    return (a >= kRamBase && a < uint64_t{kRamBase} + kRamSize) ||
           (a >= kImageBase && a < kImageBase + imageMem_.size) ||
           (a >= kStubPage && a < kStubPage + kPage);
  };
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    if (!claimed(cuts[i])) {
      mapMmio(cuts[i], cuts[i + 1]);
    }
  }
}

void UnicornTarget::mapMmio(uint64_t begin, uint64_t end) {
  machine_->regions.push_back(
      std::make_unique<MmioRegion>(MmioRegion{machine_.get(), static_cast<uint32_t>(begin)}));
  MmioRegion *r = machine_->regions.back().get();
  check(uc_mmio_map(uc_, begin, end - begin, onMmioRead, r, onMmioWrite, r), "mapping MMIO");
}

} // namespace emulated

using namespace emulated;

std::unique_ptr<EmulatedTarget> MakeEmulatedTarget(const Scenario &scenario,
                                                   const std::string &imagePath,
                                                   const EmulatedOptions &options) {
  PeImage image = PeImage::load(imagePath, kImageBase);
  if (uint64_t{kImageBase} + PageUp(image.sizeOfImage()) > kStubPage) {
    throw InputError(imagePath, 0, "the image is too large for the emulated flash");
  }
  return std::make_unique<UnicornTarget>(scenario, std::move(image), options);
}

std::unique_ptr<Target> MakeEmulatedTarget(const Scenario &scenario, const std::string &imagePath) {
  return MakeEmulatedTarget(scenario, imagePath, EmulatedOptions{});
}

} // namespace vp
