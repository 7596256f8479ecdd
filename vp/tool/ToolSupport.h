// What the command-line tools share: the command line's exit codes, error reporting, the
// scenario from a file or standard input, the trace's output, the image's SHA-256.
#pragma once

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "scenario/Scenario.h"

namespace vp::tool {

// Parses the command line. Returns true when the program is to exit with `rc`: 0 after --help
// or --version, 2 after a usage error (one line on standard error naming it).
bool ParseCommandLine(CLI::App &app, int argc, char **argv, int &rc);

// Runs `body`: InputError gives exit 2, any other error exit 1, each with one line on standard
// error ("PROGRAM: what" for the latter).
int Guarded(const char *program, const std::function<int()> &body);

// The directory of the running executable, where the build puts the module image too.
std::filesystem::path ExecutableDir(const char *argv0);

// The scenario at `path`, or read from standard input for "-" (named <stdin> in errors).
Scenario LoadScenario(const std::string &path);

// The file's SHA-256 as lower-case hex, or "?" when it cannot be read.
std::string FileSha256(const std::string &path);

// Standard output, or the file `path` names (created or truncated).
class Output {
public:
  explicit Output(const std::string &path);
  ~Output();
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;
  std::FILE *file() const { return file_; }
  // Flushes and closes; throws std::runtime_error when the trace could not be written.
  void close();

private:
  std::string path_;
  std::FILE *file_;
};

} // namespace vp::tool
