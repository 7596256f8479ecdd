// What the command-line tools share: the command line's exit codes, error reporting, the
// scenario from a file or standard input, the trace's output, the image's SHA-256.
#pragma once

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "scenario/Scenario.h"
#include "support/OutputFile.h"

namespace vp::tool {

// Parses the command line. Returns true when the program is to exit with `rc`: 0 after --help
// or --version, 2 after a usage error (one line on standard error naming it).
bool ParseCommandLine(CLI::App &app, int argc, char **argv, int &rc);

// Runs `body`: InputError and support::OutputRefused give exit 2, any other error exit 1, each
// with one line on standard error ("PROGRAM: what" for the latter two).
int Guarded(const char *program, const std::function<int()> &body);

// The directory of the running executable, where the build puts the module image too.
std::filesystem::path ExecutableDir(const char *argv0);

// The module image that the tools run: `given` (an --image option) when not empty, else
// CoprocessorBootPei.efi beside the running executable.
std::string ImagePath(const std::string &given, const char *argv0);

// The scenario at `path`, or read from standard input for "-" (named <stdin> in errors).
Scenario LoadScenario(const std::string &path);

// The file's SHA-256 as lower-case hex, or "?" when it cannot be read.
std::string FileSha256(const std::string &path);

// Standard output for an empty `path`, else the file `path` names, written through
// support::OutputFile: refused (support::OutputRefused) when it is one of `inputs` or a directory,
// put in place by close() only.
class Output {
public:
  Output(const std::string &path, const std::vector<std::string> &inputs);
  std::FILE *file() const { return file_ ? file_->stream() : stdout; }
  // Flushes and puts the file in place; throws std::runtime_error when the trace could not be
  // written (a file then left as it was).
  void close();
  // Closes a file without putting it in place: it is left as it was.
  void discard();

private:
  std::unique_ptr<support::OutputFile> file_; // null for standard output
  bool closed_ = false;
};

} // namespace vp::tool
