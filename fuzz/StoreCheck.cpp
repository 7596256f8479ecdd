#include "StoreCheck.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "emulated/EmulatedMemory.h"
#include "emulated/EmulatedTarget.h"
#include "support/Hex.h"

namespace cpboot_fuzz {
namespace {

namespace em = vp::emulated;

constexpr size_t kBlock = 4096;

uint64_t HobListEnd(vp::ScenarioRun &run) {
  uint64_t end = run.foundation().hobListHead();
  static std::vector<vp::TraceHob> hobs; // their storage kept from run to run
  static std::vector<uint8_t> data;
  run.foundation().hobList(hobs, data);
  for (const vp::TraceHob &h : hobs) {
    end += h.length;
  }
  return end + 8; // the end-of-list HOB's header
}

// The image: only its writable data (EcamBaseCache) may change.
std::string CheckImage(vp::EmulatedTarget &target) {
  const vp::PeImage &img = target.image();
  static std::vector<uint8_t> now; // its storage kept from run to run
  now.resize(img.sizeOfImage());
  target.memory().read(em::kImageBase, now.data(), now.size());
  for (size_t i = 0; i < now.size(); ++i) {
    if (i % kBlock == 0 && i + kBlock <= now.size() &&
        std::memcmp(&now[i], &img.bytes()[i], kBlock) == 0) {
      i += kBlock - 1;
      continue;
    }
    if (now[i] == img.bytes()[i]) {
      continue;
    }
    bool writable = false;
    for (const vp::PeSection &s : img.sections()) {
      writable |= s.writable() && i >= s.rva && i - s.rva < s.memorySize();
    }
    if (!writable) {
      return "the module stored into its image at offset " + std::to_string(i);
    }
  }
  return "";
}

} // namespace

void WatchRam(vp::ScenarioRun &run, RamWatch &w) {
  vp::GuestMemory &mem = run.target().memory();
  w.freeFrom = mem.allocate(1, 1);
  w.setUp.resize(w.freeFrom - em::kRamBase);
  mem.read(em::kRamBase, w.setUp.data(), w.setUp.size());
}

std::string CheckStores(vp::ScenarioRun &run, const RamWatch &w) {
  auto &target = dynamic_cast<vp::EmulatedTarget &>(run.target());
  if (std::string bad = CheckImage(target); !bad.empty()) {
    return bad;
  }
  // RAM below the stack: the HOB list may grow, the Flag byte (allocated after the set-up)
  // changes; the rest of the set-up and the free RAM stay as they were.
  const uint64_t hobBegin = run.foundation().hobListHead();
  const uint64_t hobEnd = HobListEnd(run);
  // The RAM's host pages, read in place. A page that the run never touched is not resident
  // (mincore) and holds zeros as the set-up left it: only resident pages are compared, a block
  // at a time (memcmp), byte by byte only inside a block that changed.
  const size_t ramBytes = em::kRamSize - em::kStackSize;
  const uint8_t *ram =
      dynamic_cast<em::EmulatedMemory &>(target.memory()).ramAt(em::kRamBase, ramBytes);
  if (ram == nullptr) {
    return "the emulated RAM is not host memory";
  }
  static std::vector<unsigned char> resident(ramBytes / kBlock);
  if (mincore(const_cast<uint8_t *>(ram), ramBytes, resident.data()) != 0) {
    std::fill(resident.begin(), resident.end(), 1);
  }
  static const std::vector<uint8_t> kZeros(kBlock, 0);
  for (size_t at = 0; at < ramBytes; at += kBlock) {
    if ((resident[at / kBlock] & 1) == 0) {
      continue;
    }
    const size_t n = std::min(kBlock, ramBytes - at);
    const size_t known = at < w.setUp.size() ? std::min(n, w.setUp.size() - at) : 0;
    if (std::memcmp(&ram[at], known != 0 ? &w.setUp[at] : kZeros.data(), known) == 0 &&
        std::memcmp(&ram[at + known], kZeros.data(), n - known) == 0) {
      continue;
    }
    for (size_t i = at; i < at + n; ++i) {
      const uint64_t a = em::kRamBase + i;
      const uint8_t before = i < w.setUp.size() ? w.setUp[i] : 0;
      if (ram[i] == before || (a >= hobBegin && a < hobEnd) ||
          (a >= w.freeFrom && a < w.freeFrom + 16)) {
        continue;
      }
      return "a store into RAM at " + support::Hex(a) + " outside the stack, HOBs and Flag";
    }
  }
  return "";
}

} // namespace cpboot_fuzz
