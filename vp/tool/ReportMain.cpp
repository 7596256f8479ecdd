// cpboot-vp report [--image FILE] [--te FILE] SCENARIO.toml...
//
// Runs each scenario on both targets and prints the image sizes, the instructions and the
// deepest stack of every call, and the instructions of one iteration of every polling loop,
// each beside its budget; then the wall time of each run (report/FootprintReport.h).
#include "tool/ReportMain.h"

#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "report/FootprintReport.h"
#include "tool/ToolSupport.h"

namespace vp::tool {

int ReportMain(int argc, char **argv, const char *self) {
  CLI::App app{"Runs each scenario on both targets and prints the image sizes, the instructions "
               "and the deepest stack of every call, and the instructions of one iteration of "
               "every polling loop, each beside its budget; then the wall time of each run",
               "cpboot-vp report"};
  std::string image; // cpboot-vp's default when not given
  std::string te;
  std::vector<std::string> files;
  app.add_option("scenarios", files, "The scenario files (TOML)")->required();
  app.add_option("--image", image,
                 "The PE32 image (default: CoprocessorBootPei.efi next to cpboot-vp)");
  app.add_option("--te", te, "Its TE form (default: the image's path with .te)");
  if (int rc = 0; ParseCommandLine(app, argc, argv, rc)) {
    return rc;
  }
  image = ImagePath(image, self);
  if (te.empty()) {
    te = std::filesystem::path(image).replace_extension(".te").string();
  }
  return Guarded("cpboot-vp report", [&] {
    report::PrintFootprintReport(image, te, files);
    return 0;
  });
}

} // namespace vp::tool
