// Differential: a scenario runs on the native target (the host build of the module) and on the
// emulated one (the IA-32 image); their JSON Lines traces must be identical, and every run must
// keep the invariants of TraceInvariants.h. Both are checked as the events happen: the emulated
// run's events against the invariants, the native run's events against the emulated ones. On
// the emulated target the module must also store into no memory but its stack, the HOBs, the
// caller's Flag byte and EcamBaseCache.
//
// The input is a scenario file when it parses as one (the seed corpus holds the project's
// scenarios), and otherwise the bytes from which ScenarioGenerator builds one.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ScenarioGenerator.h"
#include "TraceCapture.h"
#include "TraceInvariants.h"
#include "emulated/EmulatedMemory.h"
#include "emulated/EmulatedTarget.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"
#include "support/Hex.h"

namespace {

namespace em = vp::emulated;

// The text of this input's generated scenario ("" when the input is a scenario file), given with
// a finding, so that the scenario can be run again with cpboot-vp. Its storage kept from run to
// run.
std::string gGenerated;

[[noreturn]] void Finding(const std::string &what) {
  if (gGenerated.empty()) {
    cpboot_fuzz::Finding(what);
  }
  cpboot_fuzz::Finding(what + "\nthe generated scenario (" + cpboot_fuzz::kGeneratedPath + "):\n" +
                       gGenerated);
}

// Scenario files of any length would make runs of any length; a file with more calls or
// script entries than this is not run.
constexpr size_t kMaxCalls = 16;
constexpr size_t kMaxScriptEntries = 256;
constexpr size_t kBlock = 4096;

bool WithinRunBounds(const vp::Scenario &s) {
  size_t entries = 0;
  for (const vp::RegisterScript &r : s.regs) {
    entries += r.reads.size();
  }
  return s.calls.size() <= kMaxCalls && entries <= kMaxScriptEntries;
}

// The native run, its events compared with the emulated run's as they come.
std::string RunNative(const vp::Scenario &s, const cpboot_fuzz::TraceRecording &emulated) {
  cpboot_fuzz::TraceCompare compare(emulated);
  try {
    vp::ScenarioRun run(s, vp::RunOptions{vp::TargetKind::Native, ""}, &compare);
    run.run();
  } catch (const vp::RunError &e) {
    Finding(std::string("the native run failed: ") + e.what());
  }
  return compare.difference("native", "emulated");
}

// RAM below the stack, as the set-up left it; what the run may change in it.
struct RamWatch {
  std::vector<uint8_t> setUp;
  uint64_t freeFrom = 0; // the first byte not yet allocated when the run starts
};

RamWatch WatchRam(vp::ScenarioRun &run) {
  RamWatch w;
  vp::GuestMemory &mem = run.target().memory();
  w.freeFrom = mem.allocate(1, 1);
  w.setUp.resize(w.freeFrom - em::kRamBase);
  mem.read(em::kRamBase, w.setUp.data(), w.setUp.size());
  return w;
}

uint64_t HobListEnd(vp::ScenarioRun &run) {
  uint64_t end = run.foundation().hobListHead();
  std::vector<vp::TraceHob> hobs;
  std::vector<uint8_t> data;
  run.foundation().hobList(hobs, data);
  for (const vp::TraceHob &h : hobs) {
    end += h.length;
  }
  return end + 8; // the end-of-list HOB's header
}

void CheckStores(vp::ScenarioRun &run, const RamWatch &w) {
  auto &target = dynamic_cast<vp::EmulatedTarget &>(run.target());
  vp::GuestMemory &mem = target.memory();
  // The image: only its writable data (EcamBaseCache) may change.
  const vp::PeImage &img = target.image();
  std::vector<uint8_t> now(img.sizeOfImage());
  mem.read(em::kImageBase, now.data(), now.size());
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
      Finding("the module stored into its image at offset " + std::to_string(i));
    }
  }
  // RAM below the stack: the HOB list may grow, the Flag byte (allocated after the set-up)
  // changes; the rest of the set-up and the free RAM stay as they were.
  const uint64_t hobBegin = run.foundation().hobListHead();
  const uint64_t hobEnd = HobListEnd(run);
  // The RAM's host pages, read in place. A page that the run never touched is not resident
  // (mincore) and holds zeros as the set-up left it: only resident pages are compared, a block
  // at a time (memcmp), byte by byte only inside a block that changed.
  const size_t ramBytes = em::kRamSize - em::kStackSize;
  const uint8_t *ram = dynamic_cast<em::EmulatedMemory &>(mem).ramAt(em::kRamBase, ramBytes);
  if (ram == nullptr) {
    Finding("the emulated RAM is not host memory");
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
      Finding("a store into RAM at " + support::Hex(a) + " outside the stack, HOBs and Flag");
    }
  }
}

// The emulated run, its events into `out`.
void RunEmulated(const vp::Scenario &s, cpboot_fuzz::TraceRecording &out) {
  try {
    vp::ScenarioRun run(s, vp::RunOptions{vp::TargetKind::Emulated, cpboot_fuzz::ImagePath()},
                        &out);
    const RamWatch w = WatchRam(run);
    run.run();
    CheckStores(run, w);
  } catch (const vp::RunError &e) {
    Finding(std::string("the emulated run failed: ") + e.what());
  } catch (const vp::InputError &e) {
    Finding("the emulated target refused the scenario: " + e.describe());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vp::Scenario s;
  gGenerated.clear();
  try {
    s = vp::ParseScenarioText(std::string(reinterpret_cast<const char *>(data), size), "fuzz.toml");
    if (!WithinRunBounds(s)) {
      return 0;
    }
  } catch (const vp::InputError &) {
    // The scenario as the parser reads its text (generator_check proves that it does), so the
    // text is not parsed again.
    cpboot_fuzz::GenerateScenario(data, size, s, gGenerated);
  }
  cpboot_fuzz::TraceChecker checker(s.calls.size());
  static cpboot_fuzz::TraceRecording emulated; // its storage grown once, not on every run
  emulated.restart(&checker);
  RunEmulated(s, emulated); // each event checked against the invariants as it happens
  if (std::string err = checker.verdict(); !err.empty()) {
    Finding("the emulated trace breaks an invariant: " + err);
  }
  if (!s.platform.dataWritable) {
    return 0; // flash-resident data: the emulated target alone models it
  }
  if (std::string diff = RunNative(s, emulated); !diff.empty()) {
    Finding("the traces differ at " + diff);
  }
  return 0;
}
