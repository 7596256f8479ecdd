// cpboot-vp: runs scenarios on the virtual platform and prints their traces.
//
//   cpboot-vp run SCENARIO.toml [--target native|emulated] [--image FILE] [--format NAME]
//                               [--out FILE] [--no-fold] [--only KINDS] [--reg NAME|0xADDR]...
//                               [--gdb PORT]
//   cpboot-vp check SCENARIO.toml... [--image FILE]
//   cpboot-vp diff A.jsonl B.jsonl
//   cpboot-vp registers
//   cpboot-vp plot SCENARIO.toml -o FILE.png|FILE.svg [--target ...] [--image FILE]
//   cpboot-vp cover SCENARIO.toml... -o FILE.info [--image FILE] [--lines FILE]  (CoverMain.cpp)
//   cpboot-vp report SCENARIO.toml... [--image FILE] [--te FILE]  (ReportMain.cpp)
//   cpboot-vp --version
//
// `plot` is drawn by cpboot-vp-plot beside this program, which it runs in its place, so that a
// run of cpboot-vp loads no drawing library.
//
// Exit status: 0 when the run reached its end or a platform reset, 2 for a malformed scenario or
// image (or one the target refuses) and for every usage error, with one line on standard error;
// 1 for any other failure, after the trace up to that point and its `fault` event. The trace is
// written as the run goes; the scenario's mistakes that `check` finds follow on standard error
// as warnings. `check` exits 0 when every file is clean, 1 with one line per finding, 2 for a
// malformed file; `diff` exits 0 for equal traces, 1 after printing the first difference.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "check/ScenarioCheck.h"
#include "common/Errors.h"
#include "common/Printable.h"
#include "gdb/GdbServer.h"
#include "run/Runner.h"
#include "scenario/RegisterMap.h"
#include "scenario/ScenarioParser.h"
#include "timeline/TimelineFormats.h"
#include "tool/CoverMain.h"
#include "tool/ReportMain.h"
#include "tool/ToolSupport.h"
#include "trace/TextSink.h"
#include "trace/TraceDiff.h"
#include "trace/TraceSink.h"

namespace {

struct RunArgs {
  std::string scenarioPath;
  std::string format = "text";
  std::string outPath;
  std::string imagePath;
  std::string target = "emulated";
  bool noFold = false;
  std::vector<std::string> only;
  std::vector<std::string> regs;
  int gdbPort = -1;       // none
  uint64_t maxEvents = 0; // no bound on the whole run
};

// Remembers how the run ended, for the debugger's console.
class EndOfRun : public vp::TraceSink {
public:
  void onEvent(const vp::TraceRecord &r) override {
    if (r.kind == vp::EventKind::PlatformReset) {
      message_ = std::string("cpboot-vp: platform reset (") + vp::ResetKindName(r.resetKind) + ")";
    }
  }
  const std::string &message() const { return message_; }

private:
  std::string message_ = "cpboot-vp: end of the run";
};

void Warn(const vp::Scenario &scenario, const vp::ScenarioChecker &checker) {
  for (const vp::Finding &f : checker.findings()) {
    std::cerr << "warning: " << vp::FormatFinding(scenario.path, f) << '\n';
  }
}

int Run(const RunArgs &args, const char *argv0) {
  vp::RunOptions options;
  options.target = args.target == "emulated" ? vp::TargetKind::Emulated : vp::TargetKind::Native;
  options.imagePath = vp::tool::ImagePath(args.imagePath, argv0);
  options.runLimit = args.maxEvents;
  options.toolVersion = CPBOOT_VERSION;
  options.imageDigest = vp::tool::FileSha256;

  const vp::Scenario scenario = vp::tool::LoadScenario(args.scenarioPath);
  const vp::TraceFormat *format = vp::FindTraceFormat(args.format);
  vp::FormatOptions formatOptions;
  formatOptions.fold = !args.noFold;
  formatOptions.only = args.only;
  formatOptions.regs = args.regs;

  std::optional<vp::gdb::GdbServer> gdb;
  if (args.gdbPort >= 0) {
    gdb.emplace(static_cast<uint16_t>(args.gdbPort));
    std::cerr << "cpboot-vp: gdb server on 127.0.0.1:" << gdb->port() << ", waiting for a debugger"
              << std::endl;
    options.debug = &*gdb;
  }

  // Refused (exit 2) before anything is written when it is the scenario or the image.
  vp::tool::Output out(args.outPath, {args.scenarioPath, options.imagePath});
  std::unique_ptr<vp::TraceSink> formatSink = format->make(out.file(), formatOptions);
  vp::ScenarioChecker checker(scenario);
  EndOfRun end;
  vp::TeeSink tee;
  tee.add(*formatSink);
  tee.add(checker);
  tee.add(end);
  if (gdb) {
    tee.add(*gdb); // bus stops and watchpoints on devices come from the trace
    // Reverse execution: the same scenario again from its start, tracing nothing.
    gdb->setReplayer([&scenario, options](vp::DebugHook &hook, vp::TraceSink &replaySink) {
      vp::RunOptions again = options;
      again.debug = &hook;
      again.imageDigest = nullptr;
      vp::ScenarioRun replay(scenario, again, &replaySink);
      replay.run();
    });
  }
  vp::ScenarioRun run(scenario, options, &tee);
  try {
    run.run(); // starts and finishes the sinks
  } catch (const std::exception &e) {
    if (gdb) {
      gdb->runEnded(1, std::string("cpboot-vp: ") + e.what());
    }
    // A run that failed warns of nothing: it did not get to its reads.
    if (dynamic_cast<const vp::InputError *>(&e) != nullptr) {
      out.discard(); // input refused (exit 2): the output is left as it was
    } else {
      out.close(); // the trace up to the fault
    }
    throw;
  } catch (...) {
    out.close();
    throw;
  }
  if (gdb) {
    gdb->runEnded(0, end.message());
  }
  out.close();
  Warn(scenario, checker);
  return 0;
}

// Runs each file (on the native target, or the emulated one where the data lies in flash) and
// prints its findings.
int Check(const std::vector<std::string> &files, const std::string &image, const char *argv0) {
  int rc = 0;
  for (const std::string &file : files) {
    rc = std::max(rc, vp::tool::Guarded("cpboot-vp check", [&] {
                    const vp::Scenario scenario = vp::tool::LoadScenario(file);
                    vp::RunOptions options;
                    options.target = scenario.platform.dataWritable ? vp::TargetKind::Native
                                                                    : vp::TargetKind::Emulated;
                    options.imagePath = vp::tool::ImagePath(image, argv0);
                    vp::ScenarioChecker checker(scenario);
                    vp::ScenarioRun run(scenario, options, &checker);
                    run.run();
                    const std::vector<vp::Finding> findings = checker.findings();
                    for (const vp::Finding &f : findings) {
                      std::cout << vp::FormatFinding(scenario.path, f) << '\n';
                    }
                    return findings.empty() ? 0 : 1;
                  }));
  }
  std::cout << std::flush;
  return rc;
}

// `cpboot-vp plot ARGS...`: runs cpboot-vp-plot ARGS... in this process's place.
int Plot(int argc, char **argv) {
  const std::string plot = (vp::tool::ExecutableDir(argv[0]) / "cpboot-vp-plot").string();
  std::vector<char *> args{const_cast<char *>("cpboot-vp plot")};
  for (int i = 2; i < argc; ++i) {
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  ::execv(plot.c_str(), args.data());
  std::cerr << "cpboot-vp: cannot run " << plot << ": " << std::strerror(errno) << '\n';
  return 1;
}

int Main(int argc, char **argv) {
  if (argc >= 2 && std::string(argv[1]) == "plot") {
    return Plot(argc, argv);
  }
  if (argc >= 2 && std::string(argv[1]) == "cover") {
    return vp::tool::CoverMain(argc - 1, argv + 1, argv[0]);
  }
  if (argc >= 2 && std::string(argv[1]) == "report") {
    return vp::tool::ReportMain(argc - 1, argv + 1, argv[0]);
  }
  vp::RegisterTimelineFormats();
  CLI::App app{"Runs CoprocessorBootPei scenarios on the virtual platform", "cpboot-vp"};
  app.set_version_flag("--version", std::string("cpboot-vp ") + CPBOOT_VERSION);
  app.require_subcommand(1);

  RunArgs args;
  std::vector<std::string> formatNames;
  for (const vp::TraceFormat &f : vp::TraceFormats()) {
    formatNames.emplace_back(f.name);
  }

  // Listed for --help; Main hands `plot`, `cover` and `report` on before parsing.
  app.add_subcommand("plot", "Run a scenario and draw its timeline: plot SCENARIO -o FILE.png|.svg")
      ->allow_extras();
  app.add_subcommand("cover", "Run scenarios and write the lcov tracefile of the image's lines "
                              "and branches they execute: cover SCENARIO... -o FILE.info")
      ->allow_extras();
  app.add_subcommand("report", "Run scenarios and print the image's footprint, each figure beside "
                               "its budget: report SCENARIO... [--image FILE] [--te FILE]")
      ->allow_extras();
  CLI::App *run = app.add_subcommand("run", "Run a scenario and print its trace");
  run->add_option("scenario", args.scenarioPath, "The scenario file (TOML), - for standard input")
      ->required();
  run->add_option(
         "--target", args.target,
         "Where the module runs: emulated (the IA-32 image, default) or native (the host build)")
      ->check(CLI::IsMember({"native", "emulated"}));
  run->add_option("--image", args.imagePath,
                  "The PE32 image for the emulated target (default: CoprocessorBootPei.efi next to "
                  "this program)");
  run->add_option("--format", args.format, "Trace format (default text)")
      ->check(CLI::IsMember(formatNames));
  run->add_option("--out", args.outPath, "Write the trace to this file instead of standard output");
  run->add_flag("--no-fold", args.noFold, "text: show every event, no folded poll iterations");
  run->add_option("--only", args.only,
                  "text: show only these kinds (io, mem, pci, pei, ppi, cpu, call)")
      ->delimiter(',')
      ->check(CLI::IsMember({"io", "mem", "pci", "pei", "ppi", "cpu", "call"}));
  run->add_option("--reg", args.regs,
                  "text: show only the accesses of this register, by name (any case) or by "
                  "address 0x... (repeatable)")
      ->check(CLI::Validator(
          [](const std::string &name) {
            vp::RegSelector selector;
            return vp::ParseRegSelector(name, selector)
                       ? std::string()
                       : "unknown register " + vp::Printable(name) +
                             " (a name that cpboot-vp registers lists, or an address 0x0 to "
                             "0xFFFFFFFF)";
          },
          "REGISTER"));
  run->add_option("--gdb", args.gdbPort,
                  "Emulated target: serve GDB's remote protocol on 127.0.0.1:PORT (0: a free port, "
                  "printed on standard error), stopped before the entry point")
      ->check(CLI::Range(0, 65535));
  run->add_option("--max-events", args.maxEvents,
                  "End the run (exit 1) once it has made more than N bus accesses, or more than N "
                  "calls into the PEI services and PPIs, in all (default: no bound on the whole "
                  "run; every call has its own)")
      ->check(CLI::PositiveNumber);

  std::vector<std::string> checkFiles;
  std::string checkImage;
  CLI::App *check = app.add_subcommand(
      "check", "Report scenario mistakes that are legal TOML but cannot be meant");
  check->add_option("scenarios", checkFiles, "The scenario files (TOML), - for standard input")
      ->required();
  check->add_option("--image", checkImage, "The PE32 image for scenarios whose data lies in flash");

  std::string diffA;
  std::string diffB;
  CLI::App *diff = app.add_subcommand("diff", "Compare two JSON Lines traces event by event");
  diff->add_option("a", diffA, "The expected trace, - for standard input")->required();
  diff->add_option("b", diffB, "The trace to compare with it, - for standard input")->required();

  CLI::App *registers =
      app.add_subcommand("registers", "Print the register map that the text trace decodes");

  if (int rc = 0; vp::tool::ParseCommandLine(app, argc, argv, rc)) {
    return rc;
  }
  if (check->parsed()) {
    return Check(checkFiles, checkImage, argv[0]);
  }
  if (diff->parsed()) {
    return vp::tool::Guarded("cpboot-vp diff",
                             [&] { return vp::DiffTraces(diffA, diffB, std::cout); });
  }
  if (registers->parsed()) {
    std::cout << vp::RegisterMapMarkdown();
    return 0;
  }
  if (args.gdbPort >= 0 && args.target != "emulated") {
    std::cerr << "cpboot-vp: --gdb needs the emulated target (--help for usage)\n";
    return 2;
  }
  return vp::tool::Guarded("cpboot-vp", [&] { return Run(args, argv[0]); });
}

} // namespace

int main(int argc, char **argv) {
  // What Main does not catch itself (setting up the command line) still ends in one line.
  return vp::tool::Guarded("cpboot-vp", [&] { return Main(argc, argv); });
}
