// cpboot-vp: runs a scenario on the virtual platform and prints its trace.
//
//   cpboot-vp run SCENARIO.toml [--target native|emulated] [--image FILE]
//                               [--format text|jsonl|perfetto|vcd] [--out FILE] [--gdb PORT]
//   cpboot-vp plot SCENARIO.toml -o FILE.png|FILE.svg [--target ...] [--image FILE]
//
// `plot` is drawn by cpboot-vp-plot beside this program, which it runs in its place, so that a
// run of cpboot-vp loads no drawing library.
//
// Exit status: 0 when the run produced a trace, 2 for a malformed scenario (or one the target
// refuses), 1 for any other failure; command-line misuse exits as CLI11 decides, and 2 for an
// unknown option or argument. The trace is written only once the run is over, so a failed run
// never leaves half a trace behind.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "gdb/GdbServer.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"
#include "timeline/TimelineFormats.h"
#include "trace/TraceFormat.h"

namespace {

// Messages go to stderr as one line each.
std::string OneLine(std::string s) {
  for (char &c : s) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return s;
}

// The directory of the running executable, where the build puts the module image too.
std::filesystem::path ExecutableDir(const char *argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    self = std::filesystem::absolute(argv0, ec);
  }
  return self.parent_path();
}

// How the run ended, in words for a debugger's console.
std::string EndOfRun(const vp::Trace &trace) {
  for (auto it = trace.events().rbegin(); it != trace.events().rend(); ++it) {
    if ((*it)["ev"] == "platform_reset") {
      return "cpboot-vp: platform reset (" + (*it)["kind"].get<std::string>() + ")";
    }
  }
  return "cpboot-vp: end of the run";
}

// Runs the scenario, under a gdb server when `gdbPort` is given.
vp::Trace RunMaybeDebugged(const vp::Scenario &scenario, vp::RunOptions options,
                           std::optional<uint16_t> gdbPort) {
  if (!gdbPort) {
    return vp::RunScenario(scenario, options);
  }
  vp::gdb::GdbServer server(*gdbPort);
  std::cerr << "cpboot-vp: gdb server on 127.0.0.1:" << server.port() << ", waiting for a debugger"
            << std::endl;
  options.debug = &server;
  try {
    vp::Trace trace = vp::RunScenario(scenario, options);
    server.runEnded(0, EndOfRun(trace));
    return trace;
  } catch (const std::exception &e) {
    server.runEnded(1, std::string("cpboot-vp: ") + e.what());
    throw;
  }
}

int Run(const std::string &scenarioPath, const vp::RunOptions &options, const std::string &format,
        const std::string &outPath, std::optional<uint16_t> gdbPort) {
  const vp::Scenario scenario = vp::ParseScenarioFile(scenarioPath);
  const vp::Trace trace = RunMaybeDebugged(scenario, options, gdbPort);

  std::ostringstream text;
  if (format == "jsonl") {
    vp::WriteJsonl(trace, text);
  } else if (vp::IsTimelineFormat(format)) {
    vp::WriteTimelineFormat(format, trace, scenarioPath, scenario.platform.interruptsEnabled, text);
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

// `cpboot-vp plot ARGS...`: runs cpboot-vp-plot ARGS... in this process's place.
int Plot(int argc, char **argv) {
  const std::string plot = (ExecutableDir(argv[0]) / "cpboot-vp-plot").string();
  std::vector<char *> args{const_cast<char *>("cpboot-vp plot")};
  for (int i = 2; i < argc; ++i) {
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  ::execv(plot.c_str(), args.data());
  std::cerr << "cpboot-vp: cannot run " << plot << ": " << std::strerror(errno) << '\n';
  return 1;
}

int main(int argc, char **argv) {
  if (argc >= 2 && std::string(argv[1]) == "plot") {
    return Plot(argc, argv);
  }
  CLI::App app{"Runs CoprocessorBootPei scenarios on the virtual platform", "cpboot-vp"};
  app.require_subcommand(1);

  std::string scenarioPath;
  std::string format = "text";
  std::string outPath;
  std::string imagePath;
  std::string target = "emulated";

  // Listed for --help; main() hands `plot` to cpboot-vp-plot before parsing.
  app.add_subcommand("plot", "Run a scenario and draw its timeline: plot SCENARIO -o FILE.png|.svg")
      ->allow_extras();
  CLI::App *run = app.add_subcommand("run", "Run a scenario and print its trace");
  run->add_option("scenario", scenarioPath, "The scenario file (TOML)")->required();
  run->add_option(
         "--target", target,
         "Where the module runs: emulated (the IA-32 image, default) or native (the host build)")
      ->check(CLI::IsMember({"native", "emulated"}));
  run->add_option("--image", imagePath,
                  "The PE32 image for the emulated target (default: CoprocessorBootPei.efi next to "
                  "this program)");
  run->add_option("--format", format,
                  "Trace format: text, jsonl, perfetto (Chrome trace-event JSON) or vcd (Value "
                  "Change Dump) (default text)")
      ->check(CLI::IsMember({"text", "jsonl", "perfetto", "vcd"}));
  run->add_option("--out", outPath, "Write the trace to this file instead of standard output");
  int gdbPort = -1;
  run->add_option("--gdb", gdbPort,
                  "Emulated target: serve GDB's remote protocol on 127.0.0.1:PORT (0: a free port, "
                  "printed on standard error), stopped before the entry point")
      ->check(CLI::Range(0, 65535));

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

  std::optional<uint16_t> gdb;
  if (gdbPort >= 0) {
    if (options.target != vp::TargetKind::Emulated) {
      std::cerr << "cpboot-vp: --gdb needs the emulated target\n";
      return 2;
    }
    gdb = static_cast<uint16_t>(gdbPort);
  }
  try {
    return Run(scenarioPath, options, format, outPath, gdb);
  } catch (const vp::InputError &e) {
    std::cerr << OneLine(e.describe()) << '\n';
    return 2;
  } catch (const std::exception &e) {
    std::cerr << "cpboot-vp: " << OneLine(e.what()) << '\n';
    return 1;
  }
}
