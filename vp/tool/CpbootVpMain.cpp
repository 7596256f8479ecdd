// cpboot-vp: runs a scenario on the virtual platform and prints its trace.
//
//   cpboot-vp run SCENARIO.toml [--target native|emulated] [--image FILE]
//                               [--format text|jsonl] [--out FILE]
//
// Exit status: 0 when the run produced a trace, 2 for a malformed scenario (or one the target
// refuses), 1 for any other failure; command-line misuse exits as CLI11 decides, and 2 for an
// unknown option or argument. The trace is written only once the run is over, so a failed run
// never leaves half a trace behind.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "common/Printable.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"
#include "trace/TraceFormat.h"

namespace {

// The directory of the running executable, where the build puts the module image too.
std::filesystem::path ExecutableDir(const char *argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    self = std::filesystem::absolute(argv0, ec);
  }
  return self.parent_path();
}

int Run(const std::string &scenarioPath, const vp::RunOptions &options, const std::string &format,
        const std::string &outPath) {
  const vp::Scenario scenario = vp::ParseScenarioFile(scenarioPath);
  const vp::Trace trace = vp::RunScenario(scenario, options);

  std::ostringstream text;
  if (format == "jsonl") {
    vp::WriteJsonl(trace, text);
  } else {
    vp::WriteText(trace, text);
  }
  if (outPath.empty()) {
    std::cout << text.str() << std::flush;
    if (!std::cout) {
      throw std::runtime_error("cannot write the trace to standard output");
    }
    return 0;
  }
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  out << text.str();
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + outPath);
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App app{"Runs CoprocessorBootPei scenarios on the virtual platform", "cpboot-vp"};
  app.require_subcommand(1);

  std::string scenarioPath;
  std::string format = "text";
  std::string outPath;
  std::string imagePath;
  std::string target = "emulated";

  CLI::App *run = app.add_subcommand("run", "Run a scenario and print its trace");
  run->add_option("scenario", scenarioPath, "The scenario file (TOML)")->required();
  run->add_option(
         "--target", target,
         "Where the module runs: emulated (the IA-32 image, default) or native (the host build)")
      ->check(CLI::IsMember({"native", "emulated"}));
  run->add_option("--image", imagePath,
                  "The PE32 image for the emulated target (default: CoprocessorBootPei.efi next to "
                  "this program)");
  run->add_option("--format", format, "Trace format: text or jsonl (default text)")
      ->check(CLI::IsMember({"text", "jsonl"}));
  run->add_option("--out", outPath, "Write the trace to this file instead of standard output");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError &e) {
    app.exit(e);
    return 2;
  } catch (const CLI::ParseError &e) {
    return app.exit(e);
  }

  vp::RunOptions options;
  options.target = target == "emulated" ? vp::TargetKind::Emulated : vp::TargetKind::Native;
  options.imagePath =
      imagePath.empty() ? (ExecutableDir(argv[0]) / "CoprocessorBootPei.efi").string() : imagePath;

  try {
    return Run(scenarioPath, options, format, outPath);
  } catch (const vp::InputError &e) {
    std::cerr << e.describe() << '\n';
    return 2;
  } catch (const std::exception &e) {
    // One line each, with nothing that a terminal would act on.
    std::cerr << "cpboot-vp: " << vp::Printable(e.what()) << '\n';
    return 1;
  }
}
