// Running a scenario on a target: the entry point once, then each call in order, until the calls
// are done or a reset takes effect. The trace ends with a `hobs` and an `end` event, or, when the
// run fails, with a `fault` event. The run owns its sink's lifecycle: onStart before the first
// event, onFinish after the last, whether the run ends or fails.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/Errors.h"
#include "platform/Chipset.h"
#include "platform/Clock.h"
#include "platform/PeiFoundation.h"
#include "platform/Target.h"
#include "scenario/Scenario.h"
#include "trace/Trace.h"
#include "trace/TraceSink.h"

namespace vp {

enum class TargetKind { Native, Emulated };

class DebugHook;

struct RunOptions {
  TargetKind target = TargetKind::Native;
  std::string imagePath;      // emulated target: the PE32 or TE image to run
  bool measure = false;       // emulated target: the per-instruction figures of EmulatedCallStats
  DebugHook *debug = nullptr; // emulated target: a debugger that sees every instruction
  // A bound on the whole run, 0 for none: more than this many traced bus events, or more than
  // this many calls into the PEI services and PPIs, end the run as a runaway (each call has
  // bounds of its own in any case, platform/Budgets.h).
  uint64_t runLimit = 0;
  // For the header of the formats that print one (RunInfo): the tool's version, and on the
  // emulated target what gives the image's SHA-256 (lower-case hex) from its path, called by
  // run() once the image has been loaded (so a file that the target refuses is never read whole).
  std::string toolVersion = {};
  std::string (*imageDigest)(const std::string &path) = nullptr;
};

// One run of one scenario. After run() the platform, the foundation and the target stay as the
// run left them, for tests to inspect.
class ScenarioRun {
public:
  // The events go to `sink` as they happen; without one they are kept in trace(). Throws
  // InputError when the target refuses the scenario (data_writable = false on the native
  // target), or when the emulated target cannot load the image.
  ScenarioRun(const Scenario &scenario, const RunOptions &options, TraceSink *sink = nullptr);
  ~ScenarioRun();

  // Starts the sink (onStart with info()), runs the entry point and the calls, and finishes the
  // sink (onFinish), also when the run fails. A failure (RunError, or any other error but
  // InputError) is traced as a `fault` event, then thrown on after onFinish.
  void run();
  // What the header of a trace says about this run: from the options and the scenario.
  RunInfo info() const;

  const Trace &trace() const { return trace_; }
  Target &target() { return *target_; }
  PeiFoundation &foundation() { return *foundation_; }
  Chipset &chipset() { return *chipset_; }
  // The installed COPROCESSOR_BOOT_PPI instance, once the entry has installed it.
  std::optional<Addr> ppi() const { return ppi_; }

private:
  void runCalls();
  void emit(TraceRecord &r);
  void finish(EndReason reason);
  void fault(const char *what, std::optional<uint32_t> eip);
  // Starts the per-call budgets of the model for the call `fn`.
  void beginCall(const char *fn);

  const Scenario &scenario_;
  RunOptions options_;
  Trace trace_;
  TraceSink &sink_;
  Clock clock_;
  std::unique_ptr<Chipset> chipset_;
  std::unique_ptr<Target> target_;
  std::unique_ptr<PeiFoundation> foundation_;
  std::optional<Addr> ppi_;
  std::optional<TraceFn> callUnderWay_;
};

// Runs `scenario` and returns its whole trace (see ScenarioRun for the errors).
Trace RunScenario(const Scenario &scenario, const RunOptions &options);

} // namespace vp
