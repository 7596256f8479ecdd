// Differential: a scenario runs on the native target (the host build of the module) and on the
// emulated one (the IA-32 image); their JSON Lines traces must be identical, and every run must
// keep the invariants of TraceInvariants.h. Both are checked as the events happen: the emulated
// run's events against the invariants, the native run's events against the emulated ones. On
// the emulated target the module must also store into no memory but its stack, the HOBs, the
// caller's Flag byte and EcamBaseCache.
//
// The input is a scenario file when it parses as one (the seed corpus holds the project's
// scenarios), and otherwise the bytes from which ScenarioGenerator builds one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "ScenarioGenerator.h"
#include "StoreCheck.h"
#include "TraceCapture.h"
#include "TraceInvariants.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"

namespace {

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

// The emulated run, its events into `out`.
void RunEmulated(const vp::Scenario &s, cpboot_fuzz::TraceRecording &out) {
  try {
    vp::ScenarioRun run(s, vp::RunOptions{vp::TargetKind::Emulated, cpboot_fuzz::ImagePath()},
                        &out);
    static cpboot_fuzz::RamWatch w; // its storage kept from run to run
    cpboot_fuzz::WatchRam(run, w);
    run.run();
    if (std::string bad = cpboot_fuzz::CheckStores(run, w); !bad.empty()) {
      Finding(bad);
    }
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
