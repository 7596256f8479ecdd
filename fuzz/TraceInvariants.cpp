#include "TraceInvariants.h"

#include <cstdint>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace cpboot_fuzz {
namespace {

using nlohmann::json;

// The longest virtual time each call may take: the sum of its waits at their limits.
uint64_t TimeLimitUs(const std::string &fn) {
  if (fn == "WaitForCoprocessorReady") {
    return 5000ull * 1000; // 5000 waits of 1 ms
  }
  if (fn == "CheckCoprocessorBootStatus") {
    return 50ull * 1000; // 50 waits of 1 ms
  }
  if (fn == "NotifyMemoryReady") {
    // doorbell ready poll (358 steps of 140 us), completion poll (72 steps), the settle, and
    // 5000 waits of 1 ms for the answer
    return 358ull * 140 + 72ull * 140 + 1100 + 5000ull * 1000;
  }
  return 0; // the entry and PerformCoprocessorAction never wait
}

// Offsets inside a 64 MiB-aligned ECAM window (bus 0) of the configuration registers the
// module uses, and the doorbell registers.
uint32_t Ecam(uint32_t device, uint32_t offset) {
  return device << 15 | offset;
}
const std::set<uint32_t> kEcamRegisters = {
    Ecam(0, 0x60),  Ecam(0, 0x70),  Ecam(0, 0x74),  Ecam(22, 0x40), Ecam(22, 0x44), Ecam(22, 0x48),
    Ecam(22, 0x4C), Ecam(31, 0x02), Ecam(31, 0x48), Ecam(31, 0xA2), Ecam(31, 0xAC)};
const std::set<uint32_t> kDoorbellRegisters = {0xFED7000C, 0xFED70040, 0xFED70044, 0xFED70080,
                                               0xFED70084};
const std::set<uint32_t> kGpioOffsets = {0x00, 0x04, 0x0C, 0x1F0, 0x60};
constexpr uint32_t kEcamMask = 0x03FFFFFF;

class Checker {
public:
  explicit Checker(size_t calls) : calls_(calls) {}

  std::string run(const std::string &jsonl) {
    std::istringstream in(jsonl);
    std::string line;
    while (std::getline(in, line)) {
      ++lineNo_;
      const json e = json::parse(line, nullptr, false);
      if (e.is_discarded() || !e.is_object() || !e.contains("ev") || !e.contains("t_us")) {
        return fail("not a trace event: " + line);
      }
      if (std::string err = event(e); !err.empty()) {
        return fail(err.append(": ").append(line));
      }
    }
    if (!ended_) {
      return fail("the trace has no end event");
    }
    return "";
  }

private:
  std::string fail(const std::string &what) const {
    return "line " + std::to_string(lineNo_) + ": " + what;
  }

  std::string event(const json &e) {
    const std::string ev = e["ev"];
    const uint64_t t = e["t_us"];
    if (ended_) {
      return "an event after the end";
    }
    if (t < lastT_) {
      return "virtual time goes back";
    }
    lastT_ = t;
    if (ev == "call") {
      if (inCall_) {
        return "a call while another is under way";
      }
      inCall_ = true;
      callFn_ = e["fn"];
      callT_ = t;
      ++callsSeen_;
      return "";
    }
    if (ev == "ret") {
      if (!inCall_ || e["fn"] != callFn_) {
        return "a return without its call";
      }
      inCall_ = false;
      if (callsSeen_ == 1) {
        entryOk_ = e["value"] == "EFI_SUCCESS";
      }
      return t - callT_ > TimeLimitUs(callFn_) ? "the call waited past its limit" : "";
    }
    if (ev == "ppi" && e["fn"] == "Stall") {
      if (!inCall_) {
        return "a Stall outside a call";
      }
      return t + e["us"].get<uint64_t>() - callT_ > TimeLimitUs(callFn_)
                 ? "a Stall past the call's limit"
                 : "";
    }
    if (ev == "io") {
      return io(e);
    }
    if (ev == "mem") {
      return mem(e);
    }
    if (ev == "platform_reset") {
      if (!inCall_) {
        return "a reset outside a call";
      }
      reset_ = true;
      return "";
    }
    if (ev == "hobs") {
      hobs_ = true;
      return "";
    }
    if (ev == "end") {
      ended_ = true;
      return end(e["reason"]);
    }
    return "";
  }

  std::string io(const json &e) {
    if (!inCall_) {
      return "a port access outside a call";
    }
    const uint32_t port = e["port"];
    const unsigned width = e["width"];
    if ((port == 0xCF8 || port == 0xCFC) ? width == 32 : port == 0xCF9 && width == 8) {
      return "";
    }
    for (uint32_t base : gpioBases_) {
      if (kGpioOffsets.count((port - base) & 0xFFFF) != 0 && width == 32) {
        return "";
      }
    }
    return "a port the module does not use";
  }

  std::string mem(const json &e) {
    if (!inCall_) {
      return "a memory-mapped access outside a call";
    }
    const uint32_t addr = e["addr"];
    if (kDoorbellRegisters.count(addr) != 0) {
      return "";
    }
    if (kEcamRegisters.count(addr & kEcamMask) == 0) {
      return "a memory-mapped address the module does not use";
    }
    if ((addr & kEcamMask) == Ecam(31, 0x48) && e["op"] == "r") {
      gpioBases_.insert(e["value"].get<uint32_t>() & 0xFFFFFFFEu);
    }
    return "";
  }

  std::string end(const std::string &reason) const {
    if (!hobs_) {
      return "no hobs event before the end";
    }
    if (reason == "reset") {
      return reset_ ? "" : "a reset end without a platform_reset";
    }
    if (inCall_) {
      return "a call that neither returned nor reset";
    }
    if (reason == "install_failed") {
      return callsSeen_ == 1 && !entryOk_ ? "" : "install_failed after a successful entry";
    }
    if (reason == "done") {
      return callsSeen_ == calls_ + 1 ? "" : "not every call was made";
    }
    return "an unknown end reason";
  }

  size_t calls_;
  size_t lineNo_ = 0;
  size_t callsSeen_ = 0;
  bool inCall_ = false;
  bool entryOk_ = false;
  bool reset_ = false;
  bool hobs_ = false;
  bool ended_ = false;
  std::string callFn_;
  uint64_t callT_ = 0;
  uint64_t lastT_ = 0;
  std::set<uint32_t> gpioBases_;
};

} // namespace

std::string CheckTrace(const std::string &jsonl, size_t calls) {
  try {
    return Checker(calls).run(jsonl);
  } catch (const json::exception &e) {
    return std::string("a trace event without a field of its kind: ") + e.what();
  }
}

} // namespace cpboot_fuzz
