/*
 * Builds in the target's memory what the module expects from the PEI Foundation: services tables,
 * a HOB list and the consumed PPIs, all reached through target pointers. The module's calls then
 * arrive at invoke, which charges the budget and hands them to a handler that does the work,
 * traces the call and returns a status of the target's width. PPIs that the module installs join
 * the consumed ones in ppis_, where locatePpi and findPpi search them in order of installation.
 * beginCall has to run before each call of the module, since the call budget and the Stall limit
 * count from there.
 */
#include "platform/PeiFoundation.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "common/Errors.h"
#include "scenario/EfiStatusNames.h"
#include "trace/KnownGuids.h"

namespace vp {
namespace {

constexpr uint64_t kPeiServicesSignature = 0x5652455320494550ull; // "PEI SERV"
constexpr uint32_t kPeiServicesRevision = (1u << 16) | 70;
// With the 24-byte header this makes a table of 148 bytes for 4-byte pointers and 272 for 8-byte
// ones.
constexpr unsigned kServicesMembers = 31; // the table's function members after its header
constexpr uint64_t kPpiFlag = 0x00000010;
constexpr uint64_t kTerminateList = 0x80000000;
// Bounds the walk over a list that has no terminate flag; the descriptors read up to there are
// still installed.
constexpr unsigned kMaxDescriptorsPerInstall = 64;
constexpr size_t kHobArea = 64 * 1024;
constexpr uint16_t kHobHandoff = 0x0001;
constexpr uint16_t kHobGuidExtension = 0x0004;
constexpr uint16_t kHobEnd = 0xFFFF;
constexpr uint16_t kHandoffLength = 56;
constexpr uint8_t kNewHobFill = 0xA5; // what CreateHob leaves in the body of a new HOB

// Member indexes in the services table after the header.
constexpr unsigned kInstallPpi = 0, kLocatePpi = 2, kGetHobList = 6, kCreateHob = 7;

} // namespace

PeiFoundation::PeiFoundation(const Scenario &scenario, TraceSink &trace, Clock &clock,
                             Target &target)
    : scenario_(scenario), trace_(trace), clock_(clock), target_(target), mem_(target.memory()) {
  // Cuts a UINTN argument down to the target's width; stall uses it.
  uintnMask_ = mem_.pointerSize() == 4 ? 0xFFFFFFFFull : ~0ull;
  // Both tables have the same members but different addresses, so the pointer that a call passes
  // shows which one the module used.
  entryServices_ = buildServicesTable();
  otherServices_ = buildServicesTable();

  // The HOB list: the handoff HOB, the scenario's seeded HOBs, then the end-of-list HOB; CreateHob
  // inserts before the latter. The seeded HOBs get room of their own, so that CreateHob has as
  // much room as without them.
  size_t seededBytes = 0;
  for (const SeededHob &h : scenario.hobs) {
    seededBytes += h.length;
  }
  hobHead_ = mem_.allocate(kHobArea + seededBytes, 8);
  hobLimit_ = hobHead_ + kHobArea + seededBytes;
  // hobEnd_ is the address of the end-of-list HOB itself, not of the first byte after it.
  hobEnd_ = hobHead_ + kHandoffLength;
  for (const SeededHob &h : scenario.hobs) {
    // The header needs a length of at least 4, and a name needs 24: 8 bytes of header and 16 of
    // GUID. The next HOB starts right after this length, with no rounding, so only multiples of 8
    // keep the list aligned.
    std::vector<uint8_t> bytes(h.length, 0);
    bytes[0] = static_cast<uint8_t>(h.type);
    bytes[1] = static_cast<uint8_t>(h.type >> 8);
    bytes[2] = static_cast<uint8_t>(h.length);
    bytes[3] = static_cast<uint8_t>(h.length >> 8);
    if (h.hasName) {
      std::copy(h.name, h.name + 16, bytes.begin() + 8);
    }
    if (!h.data.empty()) {
      std::copy(h.data.begin(), h.data.end(), bytes.begin() + 24); // the parser saw that it fits
    }
    mem_.write(hobEnd_, bytes.data(), bytes.size());
    hobEnd_ += h.length;
  }
  // The handoff HOB is written last because it records where the seeded HOBs ended. The
  // end-of-list HOB takes 8 bytes, so free memory starts at hobEnd_ + 8.
  mem_.write16(hobHead_, kHobHandoff);
  mem_.write16(hobHead_ + 2, kHandoffLength);
  mem_.write32(hobHead_ + 8, 0x0009);       // Version
  mem_.write32(hobHead_ + 12, 0);           // BootMode: full configuration
  mem_.write64(hobHead_ + 16, hobLimit_);   // EfiMemoryTop
  mem_.write64(hobHead_ + 24, hobHead_);    // EfiMemoryBottom
  mem_.write64(hobHead_ + 32, hobLimit_);   // EfiFreeMemoryTop
  mem_.write64(hobHead_ + 40, hobEnd_ + 8); // EfiFreeMemoryBottom
  mem_.write64(hobHead_ + 48, hobEnd_);     // EfiEndOfHobList
  mem_.write16(hobEnd_, kHobEnd);
  mem_.write16(hobEnd_ + 2, 8);

  const unsigned p = mem_.pointerSize();
  if (scenario.ppi.stall) {
    Addr stall = mem_.allocate(2 * p, p);
    mem_.writePointer(stall, 1); // Resolution: one microsecond
    mem_.writePointer(stall + p, target.functionAddress(HostFunction::Stall));
    installConsumedPpi(guids::kStallPpi, stall);
  }
  // Only byte 1 is set; the rest stays zero, as allocate returns zeroed memory.
  if (scenario.ppi.policy) {
    Addr policy = mem_.allocate(16, 8);
    mem_.write8(policy + 1, scenario.ppi.doorbellDisabled);
    installConsumedPpi(guids::kPolicyPpi, policy);
  }
  // Four pointer-sized members, of which the first and the last are filled; the two between stay
  // null.
  if (scenario.ppi.resetSupport) {
    Addr reset = mem_.allocate(4 * p, p);
    mem_.writePointer(reset, target.functionAddress(HostFunction::NotifyResetType));
    mem_.writePointer(reset + 3 * p, target.functionAddress(HostFunction::PrepareForReset));
    installConsumedPpi(guids::kResetSupportPpi, reset);
  }
}

// Returns the address of a pointer to the table, not of the table, because PEI services are passed
// as a double pointer. Members that are not filled stay null. LocatePpi, index 2, lies at 24 + 2 *
// 4 = 32 with 4-byte pointers and at 40 with 8-byte ones.
Addr PeiFoundation::buildServicesTable() {
  const unsigned p = mem_.pointerSize();
  const size_t size = 24 + kServicesMembers * p;
  Addr table = mem_.allocate(size, 8);
  mem_.write64(table, kPeiServicesSignature);
  mem_.write32(table + 8, kPeiServicesRevision);
  mem_.write32(table + 12, static_cast<uint32_t>(size));
  auto member = [&](unsigned index, HostFunction fn) {
    mem_.writePointer(table + 24 + index * p, target_.functionAddress(fn));
  };
  member(kInstallPpi, HostFunction::InstallPpi);
  member(kLocatePpi, HostFunction::LocatePpi);
  member(kGetHobList, HostFunction::GetHobList);
  member(kCreateHob, HostFunction::CreateHob);
  Addr pointer = mem_.allocate(p, p);
  mem_.writePointer(pointer, table);
  return pointer;
}

// Lays out a descriptor as the module would for InstallPpi: flags, GUID pointer and PPI pointer,
// each of pointer size. It goes straight into ppis_, so it is not traced and the scenario's
// InstallPpi status doesn't affect it.
Addr PeiFoundation::installConsumedPpi(const char *guid, Addr ppi) {
  const unsigned p = mem_.pointerSize();
  Guid g = Guid::parse(guid);
  Addr guidAddr = mem_.allocate(16, 8);
  mem_.write(guidAddr, g.bytes, 16);
  Addr desc = mem_.allocate(3 * p, p);
  mem_.writePointer(desc, kPpiFlag | kTerminateList);
  mem_.writePointer(desc + p, guidAddr);
  mem_.writePointer(desc + 2 * p, ppi);
  ppis_.push_back(Entry{g, desc, ppi});
  return desc;
}

// The error flag is the top bit of the target's UINTN, so EFI_NOT_FOUND (14) is 0x8000000E with
// 4-byte pointers and 0x800000000000000E with 8-byte ones. An unknown name throws, which matters
// for names that come from the scenario.
uint64_t PeiFoundation::status(const std::string &name) const {
  uint64_t code = 0;
  bool isError = false;
  if (!Ia32StatusFromName(name, code, isError)) {
    throw std::invalid_argument("unknown status " + name);
  }
  return isError ? (1ull << (mem_.pointerSize() * 8 - 1)) | code : code;
}

// The reverse of status(): with 4-byte pointers 0x80000003 splits into code 3 and the error flag,
// and bits above 32 are dropped first.
std::string PeiFoundation::statusName(uint64_t value) const {
  const uint64_t errorBit = 1ull << (mem_.pointerSize() * 8 - 1);
  const uint64_t mask = mem_.pointerSize() == 4 ? 0xFFFFFFFFull : ~0ull;
  value &= mask;
  return EfiStatusName(value & ~errorBit, (value & errorBit) != 0);
}

TraceStatus PeiFoundation::traceStatus(uint64_t value) const {
  const uint64_t errorBit = 1ull << (mem_.pointerSize() * 8 - 1);
  const uint64_t mask = mem_.pointerSize() == 4 ? 0xFFFFFFFFull : ~0ull;
  value &= mask;
  return TraceStatus{value & ~errorBit, (value & errorBit) != 0};
}

// Compares addresses only and never reads through `ps`, so a bad pointer is reported as Unknown.
ServicesRef PeiFoundation::whichServices(Addr ps) const {
  if (ps == entryServices_) {
    return ServicesRef::Entry;
  }
  if (callerServices_ && ps == *callerServices_) {
    return ServicesRef::Caller;
  }
  return ServicesRef::Unknown;
}

// The handler fills in the fields of its own call first; this adds the common ones and sends the
// record. The default case stands for CreateHob alone, because Stall and the reset functions send
// their own records.
void PeiFoundation::tracePei(TraceRecord &r, HostFunction fn, Addr ps, uint64_t result) {
  r.kind = EventKind::Pei;
  r.tUs = clock_.now();
  switch (fn) {
  case HostFunction::InstallPpi:
    r.fn = TraceFn::InstallPpi;
    break;
  case HostFunction::LocatePpi:
    r.fn = TraceFn::LocatePpi;
    break;
  case HostFunction::GetHobList:
    r.fn = TraceFn::GetHobList;
    break;
  default:
    r.fn = TraceFn::CreateHob;
    break;
  }
  r.peiServices = whichServices(ps);
  r.status = traceStatus(result);
  trace_.onEvent(r);
}

Guid PeiFoundation::readGuid(Addr a) const {
  Guid g{};
  mem_.read(a, g.bytes, 16);
  return g;
}

std::optional<Addr> PeiFoundation::findPpi(const Guid &guid) const {
  for (const Entry &e : ppis_) {
    if (e.guid == guid) {
      return e.ppi;
    }
  }
  return std::nullopt;
}

void PeiFoundation::beginCall(const std::string &fn) {
  callName_ = fn;
  budget_.beginCall();
  callStartUs_ = clock_.now();
}

uint64_t PeiFoundation::invoke(HostFunction fn, const uint64_t *a) {
  // The check comes before the dispatch, so the call that passes the limit changes nothing and
  // leaves no trace event.
  if (budget_.spend()) {
    throw RunError(callName_ + ": " + budget_.passed("calls into the PEI services and PPIs") +
                   " (the last: " + HostFunctionName(fn) + ")");
  }
  switch (fn) {
  case HostFunction::InstallPpi:
    return installPpi(a[0], a[1]);
  case HostFunction::LocatePpi:
    return locatePpi(a[0], a[1], a[2], a[3], a[4]);
  case HostFunction::GetHobList:
    return getHobList(a[0], a[1]);
  case HostFunction::CreateHob:
    // The casts keep the low 16 bits, the width of CreateHob's type and length.
    return createHob(a[0], static_cast<uint16_t>(a[1]), static_cast<uint16_t>(a[2]), a[3]);
  case HostFunction::Stall:
    return stall(a[0], a[1], a[2]);
  case HostFunction::NotifyResetType:
  case HostFunction::PrepareForReset: {
    TraceRecord r;
    r.kind = EventKind::Ppi;
    r.tUs = clock_.now();
    r.fn =
        fn == HostFunction::NotifyResetType ? TraceFn::NotifyResetType : TraceFn::PrepareForReset;
    r.resetType = fn == HostFunction::NotifyResetType ? static_cast<uint32_t>(a[0]) : 0;
    trace_.onEvent(r);
    return 0;
  }
  }
  return status("EFI_UNSUPPORTED");
}

// All or nothing: descriptors collect in `added` and enter the database only when the whole list
// has passed. A status other than success from the scenario skips the walk. Installing a GUID
// again adds another instance and replaces nothing.
uint64_t PeiFoundation::installPpi(Addr ps, Addr list) {
  const unsigned p = mem_.pointerSize();
  uint64_t result = status(scenario_.pei.installPpiStatus);
  std::vector<Entry> added;
  for (unsigned i = 0; result == 0 && i < kMaxDescriptorsPerInstall; ++i) {
    Addr desc = list + i * 3 * p;
    uint64_t flags = mem_.readPointer(desc);
    if ((flags & kPpiFlag) == 0) {
      result = status("EFI_INVALID_PARAMETER");
      break;
    }
    added.push_back(
        Entry{readGuid(mem_.readPointer(desc + p)), desc, mem_.readPointer(desc + 2 * p)});
    if ((flags & kTerminateList) != 0) {
      break;
    }
  }
  // With 1,020 entries present, a list of five is refused as a whole, not cut to four.
  if (result == 0 && ppis_.size() + added.size() > kMaxPpiEntries) {
    result = status("EFI_OUT_OF_RESOURCES"); // the database is full
  }
  if (result == 0) {
    ppis_.insert(ppis_.end(), added.begin(), added.end());
  }
  TraceRecord r;
  r.hasGuid = true;
  // One event covers the list and names its first GUID, also on failure, so `list` must be
  // readable even when the walk was skipped.
  const Guid g = readGuid(mem_.readPointer(list + p));
  std::copy(g.bytes, g.bytes + 16, r.guid);
  tracePei(r, HostFunction::InstallPpi, ps, result);
  return result;
}

uint64_t PeiFoundation::locatePpi(Addr ps, Addr guid, uint64_t instance, Addr descOut,
                                  Addr ppiOut) {
  Guid g = readGuid(guid);
  uint64_t result = status("EFI_NOT_FOUND");
  uint64_t seen = 0;
  for (const Entry &e : ppis_) {
    // `seen` rises only on a matching GUID, so instance 1 is the second match whatever lies
    // between. When nothing matches, neither output is written.
    if (e.guid == g && seen++ == instance) {
      // The descriptor output is optional and may be null; the PPI output is written without such
      // a check.
      if (descOut != 0) {
        mem_.writePointer(descOut, e.descriptor);
      }
      mem_.writePointer(ppiOut, e.ppi);
      result = 0;
      break;
    }
  }
  TraceRecord r;
  r.hasGuid = true;
  std::copy(g.bytes, g.bytes + 16, r.guid);
  r.instance = instance;
  tracePei(r, HostFunction::LocatePpi, ps, result);
  return result;
}

uint64_t PeiFoundation::getHobList(Addr ps, Addr out) {
  mem_.writePointer(out, hobHead_);
  TraceRecord r;
  tracePei(r, HostFunction::GetHobList, ps, 0);
  return 0;
}

uint64_t PeiFoundation::createHob(Addr ps, uint16_t type, uint16_t length, Addr out) {
  uint64_t result = 0;
  // Rounds up to a multiple of 8, so 29 becomes 32. The sum is 32 bits wide so that 0xFFF9 becomes
  // 0x10000 and is refused below instead of wrapping to 0.
  const uint32_t size = (static_cast<uint32_t>(length) + 7u) & ~7u;
  if (scenario_.pei.createHobFails) {
    result = status("EFI_OUT_OF_RESOURCES");
  } else if (length < 8 || size > 0xFFF8 || hobEnd_ + size + 8 > hobLimit_) {
    result = status(length < 8 ? "EFI_INVALID_PARAMETER" : "EFI_OUT_OF_RESOURCES");
  } else {
    // The new HOB takes the place of the end-of-list HOB, which is written again behind it. The
    // handoff HOB's two addresses must follow, or a reader that relies on them would miss the new
    // HOB.
    Addr hob = hobEnd_;
    std::vector<uint8_t> body(size - 8, kNewHobFill);
    mem_.write16(hob, type);
    mem_.write16(hob + 2, static_cast<uint16_t>(size));
    mem_.write32(hob + 4, 0);
    mem_.write(hob + 8, body.data(), body.size());
    hobEnd_ = hob + size;
    mem_.write16(hobEnd_, kHobEnd);
    mem_.write16(hobEnd_ + 2, 8);
    mem_.write32(hobEnd_ + 4, 0);
    mem_.write64(hobHead_ + 40, hobEnd_ + 8);
    mem_.write64(hobHead_ + 48, hobEnd_);
    mem_.writePointer(out, hob);
  }
  TraceRecord r;
  r.hobType = type;
  // The trace shows the length that the module asked for, not the rounded one.
  r.hobLength = length;
  tracePei(r, HostFunction::CreateHob, ps, result);
  return result;
}

uint64_t PeiFoundation::stall(Addr ps, Addr /*self*/, uint64_t us) {
  us &= uintnMask_;
  // Bounded per call; the run's clock could pass what a uint64_t holds only after some 2 x 10^8
  // calls at this bound, far more than a scenario file can hold.
  if (us > kMaxCallVirtualTimeUs - (clock_.now() - callStartUs_)) {
    throw RunError(callName_ + ": Stall(" + std::to_string(us) + ") at " +
                   std::to_string(clock_.now()) + " us would take the call's virtual time past " +
                   std::to_string(kMaxCallVirtualTimeUs / 3'600'000'000ull) + " hours");
  }
  TraceRecord &r = stallRecord_; // kind and fn set; only these fields change
  // The event carries the time at which the stall starts, so it has to go out before the clock
  // advances.
  r.tUs = clock_.now();
  r.us = us;
  r.peiServices = whichServices(ps);
  trace_.onEvent(r);
  clock_.advance(us);
  return 0;
}

void PeiFoundation::hobList(std::vector<TraceHob> &hobs, std::vector<uint8_t> &data) const {
  hobs.clear();
  data.clear();
  std::vector<size_t> dataAt; // offsets into `data`, made pointers once it stops growing
  Addr hob = hobHead_;
  while (hob < hobLimit_) {
    uint16_t type = mem_.read16(hob);
    uint16_t length = mem_.read16(hob + 2);
    // A length below 8 could keep the walk from moving on, and one past the limit would read
    // outside the HOB area.
    if (type == kHobEnd || length < 8 || length > hobLimit_ - hob) {
      break; // the end, or a list that the module has overwritten
    }
    TraceHob h;
    h.type = type;
    h.length = length;
    dataAt.push_back(data.size());
    if (type == kHobGuidExtension && length >= 24) {
      h.hasName = true;
      mem_.read(hob + 8, h.name, 16);
      h.dataSize = length - 24u;
      if (h.dataSize != 0) { // a 24-byte HOB has a name and no data
        data.resize(data.size() + h.dataSize);
        mem_.read(hob + 24, data.data() + dataAt.back(), h.dataSize);
      }
    }
    hobs.push_back(h);
    hob += length;
  }
  // Growing `data` may move its storage, so pointers are set only now. They last until the caller
  // changes that vector. A HOB without data gets a pointer too, so dataSize decides whether there
  // is something to read.
  for (size_t i = 0; i < hobs.size(); ++i) {
    hobs[i].data = data.data() + dataAt[i];
  }
}

} // namespace vp
