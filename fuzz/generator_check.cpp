// The scenario that ScenarioGenerator builds is the one that the parser reads from the file it
// writes, field by field and line by line, for inputs of every length (random bytes from a fixed
// sequence, so every run checks the same ones). differential_fuzz runs the built scenario without
// parsing the text: a difference here would be a scenario that no file gives. Exit 1 and the
// first difference when one is found.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ScenarioGenerator.h"
#include "common/Errors.h"
#include "scenario/ScenarioParser.h"

namespace {

using vp::Scenario;

// Appends "what: a / b" to `out` when a != b.
template <typename T>
void Field(std::string &out, const std::string &what, const T &a, const T &b) {
  if (out.empty() && !(a == b)) {
    out = what + ": " + std::to_string(a) + " / " + std::to_string(b);
  }
}

void Field(std::string &out, const std::string &what, const std::string &a, const std::string &b) {
  if (out.empty() && a != b) {
    out = what + ": " + a + " / " + b;
  }
}

void Pci(std::string &out, const std::string &what, const vp::PciFunction &a,
         const vp::PciFunction &b) {
  Field(out, what + ".bus", a.bus, b.bus);
  Field(out, what + ".device", a.device, b.device);
  Field(out, what + ".function", a.function, b.function);
}

// The first field in which `a` (built) and `b` (parsed) differ, or "".
std::string Difference(const Scenario &a, const Scenario &b) {
  std::string d;
  Field(d, "path", a.path, b.path);
  const vp::PlatformConfig &p = a.platform;
  const vp::PlatformConfig &q = b.platform;
  Field(d, "hb_ecam_base", p.hbEcamBase, q.hbEcamBase);
  Field(d, "cp_memory_base", p.cpMemoryBase, q.cpMemoryBase);
  Field(d, "lpc_device_id", p.lpcDeviceId, q.lpcDeviceId);
  Field(d, "absent (count)", p.absent.size(), q.absent.size());
  for (size_t i = 0; d.empty() && i < p.absent.size(); ++i) {
    Pci(d, "absent[" + std::to_string(i) + "]", p.absent[i], q.absent[i]);
  }
  Field(d, "reset_takes_effect", p.resetTakesEffect, q.resetTakesEffect);
  Field(d, "interrupts_enabled", p.interruptsEnabled, q.interruptsEnabled);
  Field(d, "data_writable", p.dataWritable, q.dataWritable);
  Field(d, "data_writable (line)", p.dataWritableLine, q.dataWritableLine);
  Field(d, "install_ppi_status", a.pei.installPpiStatus, b.pei.installPpiStatus);
  Field(d, "create_hob_fails", a.pei.createHobFails, b.pei.createHobFails);
  Field(d, "stall", a.ppi.stall, b.ppi.stall);
  Field(d, "policy", a.ppi.policy, b.ppi.policy);
  Field(d, "doorbell_disabled", a.ppi.doorbellDisabled, b.ppi.doorbellDisabled);
  Field(d, "reset_support", a.ppi.resetSupport, b.ppi.resetSupport);
  Field(d, "[[reg]] (count)", a.regs.size(), b.regs.size());
  for (size_t i = 0; d.empty() && i < a.regs.size(); ++i) {
    const vp::RegisterScript &r = a.regs[i];
    const vp::RegisterScript &s = b.regs[i];
    const std::string at = "[[reg]] " + std::to_string(i);
    Field(d, at + " space", static_cast<int>(r.space), static_cast<int>(s.space));
    Pci(d, at + " pci", r.pci, s.pci);
    Field(d, at + " offset", r.offset, s.offset);
    Field(d, at + " address", r.address, s.address);
    Field(d, at + " width", r.width, s.width);
    Field(d, at + " value", r.value, s.value);
    Field(d, at + " line", r.line, s.line);
    Field(d, at + " reads (count)", r.reads.size(), s.reads.size());
    for (size_t j = 0; d.empty() && j < r.reads.size(); ++j) {
      Field(d, at + " reads[" + std::to_string(j) + "].value", r.reads[j].value, s.reads[j].value);
      Field(d, at + " reads[" + std::to_string(j) + "].count", r.reads[j].count, s.reads[j].count);
    }
  }
  Field(d, "[[hob]] (count)", a.hobs.size(), b.hobs.size());
  for (size_t i = 0; d.empty() && i < a.hobs.size(); ++i) {
    const vp::SeededHob &h = a.hobs[i];
    const vp::SeededHob &k = b.hobs[i];
    const std::string at = "[[hob]] " + std::to_string(i);
    Field(d, at + " type", h.type, k.type);
    Field(d, at + " length", h.length, k.length);
    Field(d, at + " has name", h.hasName, k.hasName);
    for (size_t j = 0; j < sizeof(h.name); ++j) {
      Field(d, at + " name[" + std::to_string(j) + "]", h.name[j], k.name[j]);
    }
    Field(d, at + " data (size)", h.data.size(), k.data.size());
    for (size_t j = 0; d.empty() && j < h.data.size(); ++j) {
      Field(d, at + " data[" + std::to_string(j) + "]", h.data[j], k.data[j]);
    }
    Field(d, at + " line", h.line, k.line);
  }
  Field(d, "[[call]] (count)", a.calls.size(), b.calls.size());
  for (size_t i = 0; d.empty() && i < a.calls.size(); ++i) {
    const vp::ServiceCall &c = a.calls[i];
    const vp::ServiceCall &e = b.calls[i];
    const std::string at = "[[call]] " + std::to_string(i);
    Field(d, at + " fn", static_cast<int>(c.fn), static_cast<int>(e.fn));
    Field(d, at + " pei_services", static_cast<int>(c.peiServices),
          static_cast<int>(e.peiServices));
    Field(d, at + " this", static_cast<int>(c.self), static_cast<int>(e.self));
    Field(d, at + " flag", c.flag, e.flag);
    Field(d, at + " memory_status", c.memoryStatus, e.memoryStatus);
    Field(d, at + " doorbell_value", c.doorbellValue, e.doorbellValue);
    Field(d, at + " doorbell_mode", c.doorbellMode, e.doorbellMode);
    Field(d, at + " action", c.action, e.action);
    Field(d, at + " line", c.line, e.line);
  }
  return d;
}

// The same pseudo-random numbers on every run (splitmix64), so that every run checks the same
// inputs.
class Numbers {
public:
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

private:
  uint64_t state_ = 0;
};

// Inputs: every length from 0 to 700 bytes several times over, then some up to 4 KiB (the
// fuzzer's -max_len); mostly random bytes, some of them all zeros or all ones.
constexpr size_t kInputs = 6000;

std::vector<uint8_t> Input(Numbers &random, size_t i) {
  const size_t size = i < 5600 ? i % 701 : 700 + random.next() % 3400;
  std::vector<uint8_t> bytes(size);
  const unsigned kind = i % 23;
  for (uint8_t &b : bytes) {
    b = kind == 0 ? 0 : kind == 1 ? 0xFF : static_cast<uint8_t>(random.next());
  }
  return bytes;
}

} // namespace

int main() {
  Numbers random;
  Scenario built;
  Scenario again;
  std::string text;
  std::string textAgain;
  size_t calls = 0;
  size_t regs = 0;
  size_t hobs = 0;
  for (size_t i = 0; i < kInputs; ++i) {
    const std::vector<uint8_t> bytes = Input(random, i);
    cpboot_fuzz::GenerateScenario(bytes.data(), bytes.size(), built, text);
    std::string diff;
    try {
      diff = Difference(built, vp::ParseScenarioText(text, cpboot_fuzz::kGeneratedPath));
    } catch (const vp::InputError &e) {
      diff = "the text is refused: " + e.describe();
    }
    cpboot_fuzz::GenerateScenario(bytes.data(), bytes.size(), again, textAgain);
    if (diff.empty() && textAgain != text) {
      diff = "the same bytes gave another text";
    }
    if (diff.empty()) {
      diff = Difference(built, again);
    }
    if (!diff.empty()) {
      std::fprintf(stderr, "input %zu (%zu bytes): built / parsed differ in %s\n%s", i,
                   bytes.size(), diff.c_str(), text.c_str());
      return 1;
    }
    calls += built.calls.size();
    regs += built.regs.size();
    hobs += built.hobs.size();
  }
  std::printf("%zu generated scenarios read back as built (%zu calls, %zu [[reg]], %zu [[hob]])\n",
              kInputs, calls, regs, hobs);
  return 0;
}
