// The footprint report of `cpboot-vp report`: the firmware image's sizes, the instructions and
// the deepest stack of each call that the emulated target makes, the instructions of one
// iteration of each polling loop, each figure beside its budget; then the wall time of each
// scenario on both targets.
//   - the stack is sampled at every instruction, from the top of the call's arguments (return
//     address and arguments included);
//   - a polling loop's iteration is counted from one Stall call of the loop to its next.
#include "report/FootprintReport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "emulated/EmulatedTarget.h"
#include "run/Runner.h"
#include "scenario/RegisterMap.h"
#include "scenario/ScenarioParser.h"

namespace vp::report {
namespace {

const char *Verdict(uint64_t figure, uint64_t budget) {
  return figure <= budget ? "ok" : "OVER";
}

// The polling loops, each named by its service and the register that it reads between two Stalls.
std::string PollName(const std::string &fn, const StallSample &s) {
  using addrmap::kDoorbellBase;
  constexpr uint32_t kDbStatus = kDoorbellBase + addrmap::kDbStatusOffset;
  constexpr uint32_t kDbCommand = kDoorbellBase + addrmap::kDbCommandOffset;
  if (fn == "WaitForCoprocessorReady") {
    return "readiness (slot 0)";
  }
  if (fn == "CheckCoprocessorBootStatus") {
    return "boot status (slot 1)";
  }
  if (fn == "NotifyMemoryReady") {
    return s.lastRead == kDbStatus    ? "doorbell ready (slot 2)"
           : s.lastRead == kDbCommand ? "doorbell done (slot 2)"
                                      : "answer (slot 2)";
  }
  return fn + " Stall(" + std::to_string(s.microseconds) + ")";
}

struct PollFigure {
  uint64_t iterations = 0;
  uint64_t least = ~0ull;
  uint64_t most = 0;
  std::string road; // the scenario where the most was seen
};

// Iterations of each polling loop of one call: two Stall calls in a row from the same place in
// the image.
void CollectPolls(const std::string &scenario, const EmulatedCallStats &call,
                  std::map<std::string, PollFigure> &polls) {
  for (size_t i = 1; i < call.stalls.size(); ++i) {
    const StallSample &s = call.stalls[i];
    if (call.stalls[i - 1].site != s.site) {
      continue;
    }
    PollFigure &f = polls[PollName(call.fn, s)];
    const uint64_t n = s.instruction - call.stalls[i - 1].instruction;
    ++f.iterations;
    f.least = std::min(f.least, n);
    if (n > f.most || f.road.empty()) {
      f.most = std::max(f.most, n);
      f.road = scenario;
    }
  }
}

// The wall time wanted here is the run's, not that of keeping its trace.
class DiscardSink : public TraceSink {
public:
  void onEvent(const TraceRecord &) override {}
};

double RunTimed(const Scenario &s, const RunOptions &o) {
  const auto start = std::chrono::steady_clock::now();
  DiscardSink discard;
  ScenarioRun run(s, o, &discard);
  run.run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

} // namespace

void PrintFootprintReport(const std::string &image, const std::string &te,
                          const std::vector<std::string> &files) {
  std::printf("image sizes (bytes on disk)            bytes  budget\n");
  for (const auto &[path, budget] : {std::pair<std::string, uint64_t>{image, CPBOOT_PE32_BUDGET},
                                     std::pair<std::string, uint64_t>{te, CPBOOT_TE_BUDGET}}) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
      std::printf("  %-34s %6s  %6llu  %s\n", path.c_str(), "-",
                  static_cast<unsigned long long>(budget), "(no such file)");
      continue;
    }
    std::printf("  %-34s %6ju  %6llu  %s\n", path.c_str(), size,
                static_cast<unsigned long long>(budget), Verdict(size, budget));
  }

  std::printf("\ncalls on the PE32 image (stack: return address and arguments included)\n");
  std::printf("  %-50s %-27s %12s %6s %6s\n", "road (scenario)", "call", "instructions", "stack",
              "budget");
  std::map<std::string, PollFigure> polls;
  std::map<std::string, std::pair<uint32_t, std::string>> deepest; // per service
  struct Timing {
    std::string file;
    double emulated;
    double native; // < 0: not run
  };
  std::vector<Timing> timings;
  for (const std::string &file : files) {
    const Scenario s = ParseScenarioFile(file);
    ScenarioRun run(s, RunOptions{TargetKind::Emulated, image, true});
    run.run();
    for (const EmulatedCallStats &c : dynamic_cast<EmulatedTarget &>(run.target()).callStats()) {
      std::printf("  %-50s %-27s %12llu %6u %6d  %s\n", file.c_str(), c.fn.c_str(),
                  static_cast<unsigned long long>(c.instructions), c.stackBytes,
                  CPBOOT_STACK_BUDGET, Verdict(c.stackBytes, CPBOOT_STACK_BUDGET));
      auto &d = deepest[c.fn];
      if (c.stackBytes > d.first || d.second.empty()) {
        d = {std::max(d.first, c.stackBytes), file};
      }
      CollectPolls(file, c, polls);
    }
    timings.push_back({file, RunTimed(s, {TargetKind::Emulated, image}),
                       s.platform.dataWritable ? RunTimed(s, {TargetKind::Native, image}) : -1});
  }

  std::printf("\ndeepest stack per call over these roads (bytes)\n");
  for (const auto &[fn, d] : deepest) {
    std::printf("  %-27s %6u  budget %d  %-4s  %s\n", fn.c_str(), d.first, CPBOOT_STACK_BUDGET,
                Verdict(d.first, CPBOOT_STACK_BUDGET), d.second.c_str());
  }

  std::printf("\npolling loops: instructions per iteration (Stall to Stall of the loop)\n");
  std::printf("  %-26s %10s %6s %6s %6s        %s\n", "loop", "iterations", "least", "most",
              "budget", "road of the most");
  for (const auto &[name, f] : polls) {
    std::printf("  %-26s %10llu %6llu %6llu %6d  %-4s  %s\n", name.c_str(),
                static_cast<unsigned long long>(f.iterations),
                static_cast<unsigned long long>(f.least), static_cast<unsigned long long>(f.most),
                CPBOOT_POLL_BUDGET, Verdict(f.most, CPBOOT_POLL_BUDGET), f.road.c_str());
  }

  std::printf("\nwall time (ms)                                         emulated     native\n");
  for (const Timing &t : timings) {
    std::printf("  %-50s %9.2f", t.file.c_str(), t.emulated);
    if (t.native >= 0) {
      std::printf(" %10.2f\n", t.native);
    } else {
      std::printf("  (not run: data_writable = false)\n");
    }
  }
}

} // namespace vp::report
