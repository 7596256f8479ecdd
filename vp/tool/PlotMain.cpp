// cpboot-vp-plot: runs a scenario and draws the timeline of the run (cairo), as PNG or SVG by
// the output file's extension. `cpboot-vp plot` runs this program in its place.
//
//   cpboot-vp-plot SCENARIO.toml -o FILE.png|FILE.svg [--target native|emulated] [--image FILE]
//
// Exit status: 0 when the picture was written, 2 for a malformed scenario, a bad image or a
// usage error, 1 for any other failure (the run faulted, the file cannot be written).
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "plot/TimelinePlot.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"
#include "timeline/Timeline.h"

namespace {

std::string OneLine(std::string s) {
  for (char &c : s) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return s;
}

std::filesystem::path ExecutableDir(const char *argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    self = std::filesystem::absolute(argv0, ec);
  }
  return self.parent_path();
}

bool EndsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App app{"Draws the timeline of a CoprocessorBootPei scenario run", "cpboot-vp plot"};
  std::string scenarioPath;
  std::string outPath;
  std::string imagePath;
  std::string target = "emulated";
  app.add_option("scenario", scenarioPath, "The scenario file (TOML)")->required();
  app.add_option("-o,--out", outPath, "The picture to write: FILE.png or FILE.svg")->required();
  app.add_option("--target", target, "Where the module runs: emulated (default) or native")
      ->check(CLI::IsMember({"native", "emulated"}));
  app.add_option("--image", imagePath, "The PE32 image for the emulated target");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError &e) {
    app.exit(e);
    return 2;
  } catch (const CLI::ParseError &e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }

  vp::PlotFormat format;
  if (EndsWith(outPath, ".png")) {
    format = vp::PlotFormat::Png;
  } else if (EndsWith(outPath, ".svg")) {
    format = vp::PlotFormat::Svg;
  } else {
    std::cerr << "cpboot-vp plot: " << OneLine(outPath)
              << ": the picture must end in .png or .svg\n";
    return 2;
  }

  vp::RunOptions options;
  options.target = target == "emulated" ? vp::TargetKind::Emulated : vp::TargetKind::Native;
  options.imagePath =
      imagePath.empty() ? (ExecutableDir(argv[0]) / "CoprocessorBootPei.efi").string() : imagePath;
  try {
    const vp::Scenario scenario = vp::ParseScenarioFile(scenarioPath);
    const vp::Trace trace = vp::RunScenario(scenario, options);
    const vp::Timeline timeline = vp::TimelineFromTrace(trace, scenario.platform.interruptsEnabled);
    const std::string title = std::filesystem::path(scenarioPath).filename().string() + "  (" +
                              target + ", ended: " + timeline.endReason + " at " +
                              std::to_string(timeline.endUs) + " us)";
    vp::WritePlot(timeline, title, format, outPath);
    return 0;
  } catch (const vp::InputError &e) {
    std::cerr << OneLine(e.describe()) << '\n';
    return 2;
  } catch (const std::exception &e) {
    std::cerr << "cpboot-vp plot: " << OneLine(e.what()) << '\n';
    return 1;
  }
}
