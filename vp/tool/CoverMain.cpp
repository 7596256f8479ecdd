// cpboot-vp cover SCENARIO... -o FILE.info [--image FILE] [--lines FILE]
//
// Runs each scenario on the emulated target, the image exactly as shipped, and writes the lcov
// tracefile of what it executed: lines, functions and conditional jumps, placed in the sources by
// the image's line map (CoprocessorBootPei.lines, made by the firmware build beside the image;
// by default the one in the image's directory). genhtml renders it.
//
// Exit status: 0 when the tracefile was written and every run reached its end or a platform
// reset; 1 when a run failed (its coverage up to the failure is still in the tracefile, and one
// line names it) or the file could not be written; 2 for a malformed scenario, image or line
// map, a map of other code than the image's, a usage error or a tracefile that would replace one
// of the inputs, each before any run and with one line on standard error.
#include "tool/CoverMain.h"

#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nettle/sha2.h>

#include "common/Errors.h"
#include "common/InputFile.h"
#include "common/Printable.h"
#include "cover/CodeCoverage.h"
#include "cover/LcovWriter.h"
#include "cover/LineMap.h"
#include "emulated/EmulatedTarget.h"
#include "emulated/PeImage.h"
#include "run/Runner.h"
#include "tool/ToolSupport.h"

namespace vp::tool {
namespace {

constexpr size_t kMaxImageBytes = 16u << 20;

struct CoverArgs {
  std::vector<std::string> scenarios;
  std::string outPath;
  std::string imagePath;
  std::string linesPath;
};

// Drops the events: cover keeps only what the hook counts.
class NoSink : public TraceSink {
public:
  void onEvent(const TraceRecord &) override {}
};

std::string Sha256Hex(const uint8_t *data, size_t size) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, size, data);
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// The code section's bytes as the image file holds them, checked against the map: the same size
// and the same SHA-256. InputError otherwise.
std::vector<uint8_t> MapCode(const std::string &imagePath, const std::string &linesPath,
                             const cover::LineMap &map) {
  const std::string file = ReadInputFile(imagePath, kMaxImageBytes);
  const std::vector<uint8_t> bytes(file.begin(), file.end());
  const PeImage image = PeImage::parse(bytes, imagePath, emulated::kImageBase);
  const PeSection *code = nullptr;
  for (const PeSection &s : image.sections()) {
    if (s.executable()) {
      if (code != nullptr) {
        throw InputError(imagePath, 0, "more than one code section; cover knows one");
      }
      code = &s;
    }
  }
  const bool same = code != nullptr && code->memorySize() == map.codeSize &&
                    map.codeSize <= code->rawSize && code->rawOffset <= bytes.size() &&
                    map.codeSize <= bytes.size() - code->rawOffset &&
                    Sha256Hex(bytes.data() + code->rawOffset, map.codeSize) == map.codeSha256;
  if (!same) {
    throw InputError(linesPath, 0,
                     "describes other code than " + Printable(imagePath) +
                         " (the map and the image must come from one build)");
  }
  return {bytes.begin() + code->rawOffset, bytes.begin() + code->rawOffset + map.codeSize};
}

int Cover(const CoverArgs &args, const char *self) {
  const std::string imagePath = args.imagePath.empty()
                                    ? (ExecutableDir(self) / "CoprocessorBootPei.efi").string()
                                    : args.imagePath;
  const std::string linesPath =
      args.linesPath.empty()
          ? (std::filesystem::path(imagePath).parent_path() / "CoprocessorBootPei.lines").string()
          : args.linesPath;

  // Every input is read and checked before the first run.
  size_t fromStdin = 0;
  std::vector<Scenario> scenarios;
  for (const std::string &path : args.scenarios) {
    if (path == "-" && ++fromStdin > 1) {
      throw InputError("<stdin>", 0, "standard input named twice");
    }
    scenarios.push_back(LoadScenario(path));
  }
  const cover::LineMap map = cover::ReadLineMap(linesPath);
  const std::vector<uint8_t> code = MapCode(imagePath, linesPath, map);
  std::vector<std::string> inputs = args.scenarios;
  inputs.push_back(imagePath);
  inputs.push_back(linesPath);
  support::OutputFile out(args.outPath, inputs);

  std::vector<uint32_t> instructions;
  for (const cover::LineRow &row : map.rows) {
    instructions.push_back(row.offset);
  }
  cover::CodeCoverage coverage(code, instructions);
  bool failed = false;
  for (const Scenario &scenario : scenarios) {
    RunOptions options;
    options.target = TargetKind::Emulated;
    options.imagePath = imagePath;
    options.debug = &coverage;
    NoSink sink;
    ScenarioRun run(scenario, options, &sink);
    const PeImage &image = dynamic_cast<EmulatedTarget &>(run.target()).image();
    for (const PeSection &s : image.sections()) {
      if (s.executable()) {
        coverage.setCodeStart(image.loadAddress() + s.rva);
      }
    }
    try {
      run.run();
    } catch (const InputError &) {
      throw;
    } catch (const std::exception &e) {
      // The run's coverage up to its failure stays counted.
      std::cerr << "cpboot-vp cover: " << Printable(scenario.path) << ": " << Printable(e.what())
                << '\n';
      failed = true;
    }
  }
  const std::string tracefile = cover::LcovTracefile(map, coverage, "cover");
  out.write(tracefile.data(), tracefile.size());
  out.commit();
  return failed ? 1 : 0;
}

} // namespace

int CoverMain(int argc, char **argv, const char *self) {
  CLI::App app{"Runs scenarios on the emulated target and writes the lcov tracefile of the lines "
               "and branches of the image that they executed",
               "cpboot-vp cover"};
  CoverArgs args;
  app.add_option("scenarios", args.scenarios, "The scenario files (TOML), - for standard input")
      ->required();
  app.add_option("-o,--out", args.outPath, "The lcov tracefile to write (FILE.info)")->required();
  app.add_option("--image", args.imagePath,
                 "The PE32 or TE image to run (default: CoprocessorBootPei.efi next to cpboot-vp)");
  app.add_option("--lines", args.linesPath,
                 "The image's line map (default: CoprocessorBootPei.lines next to the image)");
  if (int rc = 0; ParseCommandLine(app, argc, argv, rc)) {
    return rc;
  }
  return Guarded("cpboot-vp cover", [&] { return Cover(args, self); });
}

} // namespace vp::tool
