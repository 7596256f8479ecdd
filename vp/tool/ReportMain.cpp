// cpboot-vp-report [--image FILE] SCENARIO.toml...
//
// For each scenario: every call that the emulated target made, with the instructions it executed
// and the deepest stack it used; then the wall time of the scenario on each target, and which
// scenario took longest on each.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "emulated/EmulatedTarget.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"

namespace {

// The trace is not wanted here, only the figures.
class DiscardSink : public vp::TraceSink {
public:
  void onEvent(const vp::TraceRecord &) override {}
};

struct Timing {
  std::string scenario;
  double ms = -1; // -1: not run on this target
};

double RunTimed(const vp::Scenario &s, const vp::RunOptions &o,
                std::vector<vp::EmulatedCallStats> *stats) {
  const auto start = std::chrono::steady_clock::now();
  DiscardSink discard;
  vp::RunOptions counted = o;
  counted.measure = true;
  vp::ScenarioRun run(s, counted, &discard);
  run.run();
  const auto end = std::chrono::steady_clock::now();
  if (stats != nullptr) {
    *stats = dynamic_cast<vp::EmulatedTarget &>(run.target()).callStats();
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void Longest(const char *target, const std::vector<Timing> &timings) {
  const Timing *best = nullptr;
  for (const Timing &t : timings) {
    if (t.ms >= 0 && (best == nullptr || t.ms > best->ms)) {
      best = &t;
    }
  }
  if (best != nullptr) {
    std::printf("longest on %-8s %9.2f ms  %s\n", target, best->ms, best->scenario.c_str());
  }
}

} // namespace

int main(int argc, char **argv) {
  std::string image = "build/bin/CoprocessorBootPei.efi";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout
          << "usage: cpboot-vp-report [--image FILE] SCENARIO.toml...\n"
             "For each scenario: the instructions and the deepest stack of every call of the\n"
             "emulated target, and the wall time of the run on each target.\n";
      return 0;
    }
    if (a == "--image" && i + 1 < argc) {
      image = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      std::cerr << "usage: cpboot-vp-report [--image FILE] SCENARIO.toml...\n";
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::cerr << "usage: cpboot-vp-report [--image FILE] SCENARIO.toml...\n";
    return 2;
  }

  std::vector<Timing> native;
  std::vector<Timing> emulated;
  try {
    for (const std::string &file : files) {
      const vp::Scenario s = vp::ParseScenarioFile(file);
      std::vector<vp::EmulatedCallStats> stats;
      emulated.push_back({file, RunTimed(s, {vp::TargetKind::Emulated, image}, &stats)});
      native.push_back({file, s.platform.dataWritable
                                  ? RunTimed(s, {vp::TargetKind::Native, image}, nullptr)
                                  : -1});
      std::printf("%s\n  %-28s %12s %12s\n", file.c_str(), "call", "instructions", "stack bytes");
      for (const vp::EmulatedCallStats &c : stats) {
        std::printf("  %-28s %12llu %12u\n", c.fn.c_str(),
                    static_cast<unsigned long long>(c.instructions), c.stackBytes);
      }
      std::printf("  wall time: emulated %.2f ms, native ", emulated.back().ms);
      if (native.back().ms >= 0) {
        std::printf("%.2f ms\n", native.back().ms);
      } else {
        std::printf("(not run: data_writable = false)\n");
      }
    }
  } catch (const vp::InputError &e) {
    std::cerr << e.describe() << "\n";
    return 2;
  } catch (const std::exception &e) {
    std::cerr << "cpboot-vp-report: " << e.what() << "\n";
    return 1;
  }
  Longest("native", native);
  Longest("emulated", emulated);
  return 0;
}
