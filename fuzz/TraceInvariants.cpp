/*
 * Checks a run's trace as it streams past, keeping state instead of events. TraceChecker::onEvent
 * numbers each event and passes it to event, which follows virtual time and the call under way and
 * leaves ports, memory and the end to io, mem and end. The first broken rule is kept as the
 * failure, and later events are only counted. The verdict is to be asked for after the run, since
 * a trace without an end event fails too. Order matters: io accepts GPIO ports only from bases
 * that mem has already seen read.
 */
#include "TraceInvariants.h"

#include <cstring>

#include "scenario/EfiStatusNames.h"
#include "trace/JsonlSink.h"

namespace cpboot_fuzz {
namespace {

using vp::EventKind;
using vp::TraceFn;

// The longest virtual time each call may take: the sum of its waits at their limits.
uint64_t TimeLimitUs(TraceFn fn) {
  switch (fn) {
  case TraceFn::WaitForCoprocessorReady:
    return 5000ull * 1000; // 5000 waits of 1 ms
  case TraceFn::CheckCoprocessorBootStatus:
    return 50ull * 1000; // 50 waits of 1 ms
  // The sum is 50120 + 10080 + 1100 + 5000000 = 5061300 us.
  case TraceFn::NotifyMemoryReady:
    // doorbell ready poll (358 steps of 140 us), completion poll (72 steps), the settle, and
    // 5000 waits of 1 ms for the answer
    return 358ull * 140 + 72ull * 140 + 1100 + 5000ull * 1000;
  default:
    return 0; // the entry and PerformCoprocessorAction never wait
  }
}

// Offsets inside a 64 MiB-aligned ECAM window (bus 0) of the configuration registers the
// module uses, and the doorbell registers.
constexpr uint32_t Ecam(uint32_t device, uint32_t offset) {
  // Device 31 at offset 0x48 gives 0xF8048; the offset must stay below 0x8000 so as not to run
  // into the device bits.
  return device << 15 | offset;
}
const std::set<uint32_t> kEcamRegisters = {
    Ecam(0, 0x60),  Ecam(0, 0x70),  Ecam(0, 0x74),  Ecam(22, 0x40), Ecam(22, 0x44), Ecam(22, 0x48),
    Ecam(22, 0x4C), Ecam(31, 0x02), Ecam(31, 0x48), Ecam(31, 0xA2), Ecam(31, 0xAC)};
const std::set<uint32_t> kDoorbellRegisters = {0xFED7000C, 0xFED70040, 0xFED70044, 0xFED70080,
                                               0xFED70084};
const std::set<uint32_t> kGpioOffsets = {0x00, 0x04, 0x0C, 0x1F0, 0x60};
// Drops the window's base, so one table serves every aligned base: 0xE00F8048 becomes 0xF8048.
constexpr uint32_t kEcamMask = 0x03FFFFFF;

bool IsSuccess(const vp::TraceStatus &s) {
  char b[40];
  return std::strcmp(vp::EfiStatusNameInto(s.code, s.error, b, sizeof b), "EFI_SUCCESS") == 0;
}

} // namespace

void TraceChecker::onEvent(const vp::TraceRecord &r) {
  ++events_;
  if (!failure_.empty()) {
    return;
  }
  if (const char *err = event(r); err != nullptr) {
    std::string line;
    vp::AppendJson(r, line);
    failure_ = "line " + std::to_string(events_) + ": " + err + ": " + line;
  }
}

std::string TraceChecker::verdict() const {
  if (!failure_.empty()) {
    return failure_;
  }
  if (!ended_) {
    return "line " + std::to_string(events_) + ": the trace has no end event";
  }
  return "";
}

const char *TraceChecker::event(const vp::TraceRecord &r) {
  const uint64_t t = r.tUs;
  if (ended_) {
    return "an event after the end";
  }
  if (t < lastT_) {
    return "virtual time goes back";
  }
  lastT_ = t;
  switch (r.kind) {
  case EventKind::Call:
    if (inCall_) {
      return "a call while another is under way";
    }
    inCall_ = true;
    callFn_ = r.fn;
    callT_ = t;
    ++callsSeen_;
    return nullptr;
  case EventKind::Ret:
    if (!inCall_ || r.fn != callFn_) {
      return "a return without its call";
    }
    inCall_ = false;
    if (callsSeen_ == 1) { // its value is a status unless the call waited for the ready state
      entryOk_ = r.fn != TraceFn::WaitForCoprocessorReady && IsSuccess(r.status);
    }
    // The subtraction cannot wrap, because time going back was refused above. Reaching the limit
    // exactly is allowed.
    return t - callT_ > TimeLimitUs(callFn_) ? "the call waited past its limit" : nullptr;
  case EventKind::Ppi:
    if (r.fn != TraceFn::Stall) {
      return nullptr;
    }
    if (!inCall_) {
      return "a Stall outside a call";
    }
    // Judged by when the Stall would end, so a call that waits too long is caught even if it never
    // returns.
    return t + r.us - callT_ > TimeLimitUs(callFn_) ? "a Stall past the call's limit" : nullptr;
  case EventKind::Io:
    return io(r);
  case EventKind::Mem:
    return mem(r);
  case EventKind::PlatformReset:
    if (!inCall_) {
      return "a reset outside a call";
    }
    reset_ = true;
    return nullptr;
  case EventKind::Hobs:
    hobs_ = true;
    return nullptr;
  case EventKind::End:
    ended_ = true;
    return end(r.reason);
  default:
    return nullptr;
  }
}

const char *TraceChecker::io(const vp::TraceRecord &r) const {
  if (!inCall_) {
    return "a port access outside a call";
  }
  const uint32_t port = r.addr;
  const unsigned width = r.width;
  // The two 32-bit ports must be accessed at that width; otherwise only 0xCF9 at 8 bits passes
  // here.
  if ((port == 0xCF8 || port == 0xCFC) ? width == 32 : port == 0xCF9 && width == 8) {
    return nullptr;
  }
  for (uint32_t base : gpioBases_) {
    // Compared modulo 64 KiB, so only the low 16 bits of the base count: port 0x560 with base
    // 0x500 gives 0x60.
    if (kGpioOffsets.count((port - base) & 0xFFFF) != 0 && width == 32) {
      return nullptr;
    }
  }
  return "a port the module does not use";
}

const char *TraceChecker::mem(const vp::TraceRecord &r) {
  if (!inCall_) {
    return "a memory-mapped access outside a call";
  }
  const uint32_t addr = r.addr;
  if (kDoorbellRegisters.count(addr) != 0) {
    return nullptr;
  }
  if (kEcamRegisters.count(addr & kEcamMask) == 0) {
    return "a memory-mapped address the module does not use";
  }
  // A read of this register tells where the GPIO ports are; bit 0 is cleared, so 0x501 gives
  // 0x500. Earlier bases stay valid, as the register may read differently later.
  if ((addr & kEcamMask) == Ecam(31, 0x48) && !r.write) {
    gpioBases_.insert(r.value & 0xFFFFFFFEu);
  }
  return nullptr;
}

const char *TraceChecker::end(vp::EndReason reason) const {
  if (!hobs_) {
    return "no hobs event before the end";
  }
  // Comes before the check of inCall_, since a reset cuts its call short and leaves it open.
  if (reason == vp::EndReason::Reset) {
    return reset_ ? nullptr : "a reset end without a platform_reset";
  }
  if (inCall_) {
    return "a call that neither returned nor reset";
  }
  if (reason == vp::EndReason::InstallFailed) {
    return callsSeen_ == 1 && !entryOk_ ? nullptr : "install_failed after a successful entry";
  }
  // The entry counts as a call too: with calls_ at 2, three must have been seen.
  return callsSeen_ == calls_ + 1 ? nullptr : "not every call was made";
}

} // namespace cpboot_fuzz
