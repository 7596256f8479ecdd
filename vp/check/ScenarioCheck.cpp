/*
 * Finds register tables of a scenario that have no effect or only part of the effect they spell
 * out. The constructor notes the place of each table, onEvent then collects the widths and read
 * counts of the run's accesses at those places, and findings weighs both against the tables. A
 * place is an address space with an address or PCI key, so memory-mapped and port-driven
 * configuration accesses meet in one entry. findings changes no state, but what it says of the run
 * covers only the events received before it is called.
 */
#include "check/ScenarioCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/Printable.h"
#include "scenario/RegisterMap.h"

namespace vp {
namespace {

using Space = RegisterScript::Space;
using namespace addrmap;

// Packs a function and offset into one number: 0:22.0 at offset 0x44 gives 22 << 15 | 0x44 =
// 0xB0044. Offsets must stay below 0x1000, or they would run into the function's bits.
uint64_t PciKey(const PciFunction &f, uint32_t offset) {
  return uint64_t{f.bus} << 20 | uint64_t{f.device} << 15 | uint64_t{f.function} << 12 | offset;
}

uint64_t PlaceAddress(const RegisterScript &r) {
  return r.space == Space::Pci ? PciKey(r.pci, r.offset) : r.address;
}

uint8_t WidthBit(unsigned width) {
  return width == 8 ? 1 : width == 16 ? 2 : 4;
}

// Lists the widths in a mask built from WidthBit: 5 gives "8 and 32", and 0 gives an empty string.
std::string Widths(uint8_t mask) {
  std::string s;
  for (unsigned w : {8u, 16u, 32u}) {
    if ((mask & WidthBit(w)) != 0) {
      s += (s.empty() ? "" : " and ") + std::to_string(w);
    }
  }
  return s;
}

std::string Describe(const RegisterScript &r) {
  char b[96];
  switch (r.space) {
  case Space::Pci:
    std::snprintf(b, sizeof b, "[[reg]] pci %u:%u.%u offset 0x%X width %u", r.pci.bus, r.pci.device,
                  r.pci.function, r.offset, r.width);
    break;
  case Space::Mem:
    std::snprintf(b, sizeof b, "[[reg]] mem 0x%X width %u", r.address, r.width);
    break;
  case Space::Io:
    std::snprintf(b, sizeof b, "[[reg]] io 0x%X width %u", r.address, r.width);
    break;
  }
  return b;
}

// The register of the module's own map at the place of `r`, if it knows one.
const RegisterInfo *Known(const RegisterScript &r) {
  switch (r.space) {
  case Space::Pci:
    return FindConfigRegister(r.pci, r.offset);
  case Space::Mem:
    // Doorbell registers are looked up by their offset from the window's base, so an address
    // outside the window is turned away first.
    return InDoorbell(r.address) ? FindDoorbellRegister(r.address - kDoorbellBase) : nullptr;
  case Space::Io:
    return FindPortRegister(static_cast<uint16_t>(r.address));
  }
  return nullptr;
}

} // namespace

// Every place starts with an empty mask. That lets accessed ignore places without a table, and
// findings call widths_.at without a throw. The scenario is held by reference and must outlive the
// checker.
ScenarioChecker::ScenarioChecker(const Scenario &scenario) : scenario_(scenario) {
  for (const RegisterScript &r : scenario.regs) {
    widths_[Place{static_cast<int>(r.space), PlaceAddress(r)}] = 0;
  }
}

void ScenarioChecker::accessed(const Place &place, unsigned width, bool read) {
  auto it = widths_.find(place);
  if (it == widths_.end()) {
    return; // no [[reg]] there: nothing to check
  }
  it->second |= WidthBit(width);
  if (read) {
    ++reads_[{place, width}];
  }
}

void ScenarioChecker::onEvent(const TraceRecord &r) {
  if (r.kind == EventKind::Mem) {
    if (r.config) {
      accessed(Place{static_cast<int>(Space::Pci), PciKey(r.pci, r.offset)}, r.width, !r.write);
    } else {
      accessed(Place{static_cast<int>(Space::Mem), r.addr}, r.width, !r.write);
    }
  } else if (r.kind == EventKind::Io) {
    accessed(Place{static_cast<int>(Space::Io), r.addr}, r.width, !r.write);
    // Only a 32-bit write changes the selected address; a later access to the data port is
    // resolved with the value kept here.
    if (r.addr == kConfigAddressPort && r.width == 32 && r.write) {
      configAddress_ = r.value;
    }
    PciFunction f;
    uint32_t offset;
    // A 32-bit data port access counts a second time, for the configuration register it reaches,
    // if the kept address decodes.
    if (r.addr == kConfigDataPort && r.width == 32 &&
        DecodeConfigAddress(configAddress_, f, offset)) {
      accessed(Place{static_cast<int>(Space::Pci), PciKey(f, offset)}, 32, !r.write);
    }
  }
}

std::vector<Finding> ScenarioChecker::findings() const {
  std::vector<Finding> out;
  const auto &regs = scenario_.regs;
  for (size_t i = 0; i < regs.size(); ++i) {
    const RegisterScript &r = regs[i];
    const Place place{static_cast<int>(r.space), PlaceAddress(r)};
    auto add = [&](const std::string &why) { out.push_back(Finding{r.line, Describe(r), why}); };

    // The search stops at the first equal table, so of three equal ones the second and third both
    // name the first. Tables of different widths at one place are not duplicates.
    for (size_t j = 0; j < i; ++j) {
      if (regs[j].space == r.space && PlaceAddress(regs[j]) == PlaceAddress(r) &&
          regs[j].width == r.width) {
        add("the same register as the [[reg]] at line " + std::to_string(regs[j].line) +
            "; only the later table counts");
        break;
      }
    }
    if (r.space == Space::Pci &&
        std::find(scenario_.platform.absent.begin(), scenario_.platform.absent.end(), r.pci) !=
            scenario_.platform.absent.end()) {
      add("the function is listed in [platform] absent: it reads all ones and drops writes, so "
          "the table changes nothing");
    }
    if (r.space == Space::Io && (r.address == kConfigAddressPort || r.address == kConfigDataPort)) {
      add("a configuration port: 0xCF8 selects and 0xCFC reaches configuration registers; give "
          "the register itself with pci and offset");
    }
    bool widthFinding = false;
    const uint8_t used = widths_.at(place);
    // The module's own map goes first, as it can judge a width even when the run made no access.
    // Otherwise the run decides: a 32-bit table at a place with only 8-bit accesses has used = 1,
    // and 1 & 4 is 0.
    if (const RegisterInfo *known = Known(r); known != nullptr && known->width != r.width) {
      add(std::string("the module accesses ") + known->name + " with width " +
          std::to_string(known->width) + " only; a script belongs to its exact width");
      widthFinding = true;
    } else if (used != 0 && (used & WidthBit(r.width)) == 0) {
      add("the run accesses this register with width " + Widths(used) +
          " only; a script belongs "
          "to its exact width");
      widthFinding = true;
    }
    bool replaced = false; // a later table of the same register is the one that counts
    for (size_t j = i + 1; j < regs.size(); ++j) {
      replaced = replaced || (regs[j].space == r.space &&
                              PlaceAddress(regs[j]) == PlaceAddress(r) && regs[j].width == r.width);
    }
    // A wrong width already explains why a script gets no reads, so it is not reported twice.
    if (!r.reads.empty() && !widthFinding) {
      auto it = reads_.find({place, r.width});
      const uint64_t reads = it == reads_.end() ? 0 : it->second;
      if (reads == 0) {
        add("the script is never read: the run makes no " + std::to_string(r.width) +
            "-bit read of this register");
      } else if (!replaced) {
        // Entry k is reached by read 1 + the counts of the entries before it.
        uint64_t before = 0;
        // With counts 2, 1, 1, 1 and 3 reads, before is 0, 2, then 3 at k = 2: entries 2 and 3 are
        // never reached, and left is 2.
        for (size_t k = 0; k < r.reads.size(); ++k) {
          if (before >= reads) {
            const size_t left = r.reads.size() - k;
            add("the script's entries from reads[" + std::to_string(k) + "] on (" +
                std::to_string(left) + (left == 1 ? " entry" : " entries") +
                ") are never reached: the run makes " + std::to_string(reads) + " " +
                std::to_string(r.width) + "-bit " + (reads == 1 ? "read" : "reads") +
                " of this register");
            break;
          }
          // The sum stops at UINT64_MAX; wrapping to a small number would make later entries look
          // reached.
          before = r.reads[k].count > UINT64_MAX - before ? UINT64_MAX : before + r.reads[k].count;
        }
      }
    }
  }
  // The sort is stable, so findings of one line keep the order in which they were added.
  std::stable_sort(out.begin(), out.end(),
                   [](const Finding &a, const Finding &b) { return a.line < b.line; });
  return out;
}

std::string FormatFinding(const std::string &file, const Finding &f) {
  return Printable(file) + ":" + std::to_string(f.line) + ": " + f.what + ": " + f.why;
}

} // namespace vp
