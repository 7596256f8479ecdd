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

namespace vp {
namespace emulated {

UnicornTarget::UnicornTarget(const Scenario &scenario, PeImage image,
                             const EmulatedOptions &options)
    : dataWritable_(scenario.platform.dataWritable), options_(options), image_(std::move(image)),
      ram_(kRamSize), imageMem_(PageUp(image_.sizeOfImage())), stubs_(kPage),
      memory_(ram_, imageMem_, stubs_) {
  std::memcpy(imageMem_.data, image_.bytes().data(), image_.sizeOfImage());
  std::memset(stubs_.data, kHlt, kPage);
  for (int i = 0; i < kHostFunctionCount; ++i) {
    stubs_.data[i * kStubStride] = kRet;
  }
  check(Unicorn().open(UC_ARCH_X86, UC_MODE_32, &uc_), "opening the IA-32 CPU");
}

void UnicornTarget::connect(Chipset &chipset, HostFunctions &functions) {
  chipset_ = &chipset;
  functions_ = &functions;
  mapMemory();
  addHooks();
}

void UnicornTarget::mapMemory() {
  // Nothing is mapped executable: the translator's reads of code then reach onFetch, which
  // checks each block before it is translated (AccessHooks.cpp).
  check(Unicorn().mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_READ | UC_PROT_WRITE, ram_.data),
        "mapping RAM");
  // Flash whose data takes no stores is mapped read-only; onImageWrite drops each store.
  const uint32_t imageProt = dataWritable_ ? UC_PROT_READ | UC_PROT_WRITE : UC_PROT_READ;
  check(Unicorn().mem_map_ptr(uc_, kImageBase, imageMem_.size, imageProt, imageMem_.data),
        "mapping the image");
  check(Unicorn().mem_map_ptr(uc_, kStubPage, kPage, UC_PROT_READ, stubs_.data),
        "mapping the stub page");

  // The rest of the 4 GiB as MMIO, cut at the edges of the ECAM window and the doorbell block
  // so that each device window is a region of its own.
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
  if (chipset_->ecamSize() != 0) {
    cuts.push_back(chipset_->ecamBase());
    cuts.push_back(
        std::min<uint64_t>(uint64_t{chipset_->ecamBase()} + chipset_->ecamSize(), 1ull << 32));
  }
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
  regions_.push_back(std::make_unique<MmioRegion>(MmioRegion{this, static_cast<uint32_t>(begin)}));
  MmioRegion *r = regions_.back().get();
  check(Unicorn().mmio_map(uc_, begin, end - begin, onMmioRead, r, onMmioWrite, r), "mapping MMIO");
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
