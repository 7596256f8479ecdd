// cpboot-vp-plot: runs a scenario and draws the timeline of the run (cairo), as PNG or SVG by
// the output file's extension. `cpboot-vp plot` runs this program in its place.
//
//   cpboot-vp-plot SCENARIO.toml -o FILE.png|FILE.svg [--target native|emulated] [--image FILE]
//
// Exit status: 0 when the picture was written, 2 for a malformed scenario or image, for a usage
// error and for a picture that would replace the scenario or the image (refused before the run),
// 1 for any other failure (a run that faults is drawn up to its fault, then exit 1). The picture
// goes through support::OutputFile: a failed write leaves the file as it was.
#include <filesystem>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "common/Printable.h"
#include "plot/TimelinePlot.h"
#include "run/Runner.h"
#include "timeline/TimelineFormats.h"
#include "tool/ToolSupport.h"

namespace {

bool EndsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct PlotArgs {
  std::string scenarioPath;
  std::string outPath;
  std::string imagePath;
  std::string target = "emulated";
};

int Plot(const PlotArgs &args, vp::PlotFormat format, const char *argv0) {
  vp::RunOptions options;
  options.target = args.target == "emulated" ? vp::TargetKind::Emulated : vp::TargetKind::Native;
  options.imagePath = vp::tool::ImagePath(args.imagePath, argv0);
  const vp::Scenario scenario = vp::tool::LoadScenario(args.scenarioPath);
  support::OutputFile out(args.outPath, {args.scenarioPath, options.imagePath});
  vp::TimelineSink sink;
  vp::ScenarioRun run(scenario, options, &sink);
  auto draw = [&] {
    const vp::Timeline timeline = sink.timeline();
    const std::string title =
        std::filesystem::path(scenario.path).filename().string() + "  (" + args.target +
        ", ended: " + timeline.endReason + " at " + std::to_string(timeline.endUs) + " us" +
        (timeline.droppedAccesses != 0
             ? ", " + std::to_string(timeline.droppedAccesses) + " accesses not shown)"
             : ")");
    vp::WritePlot(timeline, vp::Printable(title), format, out);
    out.commit();
  };
  try {
    run.run();
  } catch (const vp::InputError &) {
    throw;
  } catch (...) {
    draw(); // the run up to its fault
    throw;
  }
  draw();
  return 0;
}

} // namespace

static int Main(int argc, char **argv) {
  CLI::App app{"Draws the timeline of a CoprocessorBootPei scenario run", "cpboot-vp plot"};
  PlotArgs args;
  app.add_option("scenario", args.scenarioPath, "The scenario file (TOML), - for standard input")
      ->required();
  app.add_option("-o,--out", args.outPath, "The picture to write: FILE.png or FILE.svg")
      ->required();
  app.add_option("--target", args.target, "Where the module runs: emulated (default) or native")
      ->check(CLI::IsMember({"native", "emulated"}));
  app.add_option("--image", args.imagePath, "The PE32 image for the emulated target");
  if (int rc = 0; vp::tool::ParseCommandLine(app, argc, argv, rc)) {
    return rc;
  }
  vp::PlotFormat format;
  if (EndsWith(args.outPath, ".png")) {
    format = vp::PlotFormat::Png;
  } else if (EndsWith(args.outPath, ".svg")) {
    format = vp::PlotFormat::Svg;
  } else {
    std::cerr << "cpboot-vp plot: " << vp::Printable(args.outPath)
              << ": the picture's name must end in .png or .svg\n";
    return 2;
  }
  return vp::tool::Guarded("cpboot-vp plot", [&] { return Plot(args, format, argv[0]); });
}

int main(int argc, char **argv) {
  // What Main does not catch itself (setting up the command line) still ends in one line.
  return vp::tool::Guarded("cpboot-vp plot", [&] { return Main(argc, argv); });
}
