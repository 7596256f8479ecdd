// cpboot-vp: runs scenarios on the virtual platform and prints their traces.
//
//   cpboot-vp run SCENARIO.toml [--target native|emulated] [--image FILE] [--format NAME]
//                               [--out FILE] [--no-fold] [--only KINDS] [--reg NAME]...
//   cpboot-vp --version
//
// Exit status: 0 when the run reached its end or a platform reset, 2 for a malformed scenario or
// image (or one the target refuses) and for every usage error, with one line on standard error;
// 1 for any other failure, after the trace up to that point and its `fault` event. The trace is
// written as the run goes.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/Printable.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"
#include "tool/ToolSupport.h"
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
};

int Run(const RunArgs &args, const char *argv0) {
  vp::RunOptions options;
  options.target = args.target == "emulated" ? vp::TargetKind::Emulated : vp::TargetKind::Native;
  options.imagePath = args.imagePath.empty()
                          ? (vp::tool::ExecutableDir(argv0) / "CoprocessorBootPei.efi").string()
                          : args.imagePath;

  const vp::Scenario scenario = vp::tool::LoadScenario(args.scenarioPath);
  const vp::TraceFormat *format = vp::FindTraceFormat(args.format);
  vp::FormatOptions formatOptions;
  formatOptions.fold = !args.noFold;
  formatOptions.only = args.only;
  formatOptions.regs = args.regs;

  vp::tool::Output out(args.outPath);
  std::unique_ptr<vp::TraceSink> sink = format->make(out.file(), formatOptions);
  vp::ScenarioRun run(scenario, options, sink.get());

  vp::RunInfo info;
  info.toolVersion = CPBOOT_VERSION;
  info.target = args.target;
  if (options.target == vp::TargetKind::Emulated) {
    info.imagePath = options.imagePath;
    info.imageSha256 = vp::tool::FileSha256(options.imagePath);
  }
  info.scenarioPath = scenario.path;
  sink->onStart(info);
  try {
    run.run();
  } catch (...) {
    sink->onFinish();
    out.close();
    throw;
  }
  sink->onFinish();
  out.close();
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App app{"Runs CoprocessorBootPei scenarios on the virtual platform", "cpboot-vp"};
  app.set_version_flag("--version", std::string("cpboot-vp ") + CPBOOT_VERSION);
  app.require_subcommand(1);

  RunArgs args;
  std::vector<std::string> formatNames;
  for (const vp::TraceFormat &f : vp::TraceFormats()) {
    formatNames.emplace_back(f.name);
  }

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
  run->add_option("--reg", args.regs, "text: show only the accesses of this register (repeatable)");

  if (int rc = 0; vp::tool::ParseCommandLine(app, argc, argv, rc)) {
    return rc;
  }
  return vp::tool::Guarded("cpboot-vp", [&] { return Run(args, argv[0]); });
}
