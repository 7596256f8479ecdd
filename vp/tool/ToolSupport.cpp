/*
 * Turns command lines, exceptions and standard streams into the exit codes and one-line messages
 * that the tools share. A tool calls ParseCommandLine first, which either fills the options bound
 * to the app or tells it to exit, and then works inside Guarded, which maps a thrown error to exit
 * 1 or 2. LoadScenario reports bad input by throwing InputError, so it relies on a Guarded around
 * it. Output puts standard output and a file behind one interface.
 */
#include "tool/ToolSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <nettle/sha2.h>

#include "common/Errors.h"
#include "common/Printable.h"
#include "scenario/ScenarioParser.h"
#include "support/Hex.h"

namespace vp::tool {
namespace {

// The largest scenario read from standard input.
constexpr size_t kMaxStdinScenario = 16u << 20;

std::string OneLine(const std::string &s) {
  std::string out = s;
  for (char &c : out) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return Printable(out);
}

} // namespace

bool ParseCommandLine(CLI::App &app, int argc, char **argv, int &rc) {
  // CLI11 would call a misspelt subcommand a missing one; name it instead.
  const std::vector<CLI::App *> subcommands =
      app.get_subcommands([](const CLI::App *) { return true; });
  // Reads argv[1], so it may run only after the argc test below, which short-circuits.
  const auto named = [&](const CLI::App *s) { return s->check_name(argv[1]); };
  // A leading '-' is left to CLI11 as an option. An app without subcommands skips the test, since
  // its first argument may be a positional such as a scenario path.
  if (argc >= 2 && argv[1][0] != '-' && !subcommands.empty() &&
      std::none_of(subcommands.begin(), subcommands.end(), named)) {
    std::cerr << app.get_name() << ": unknown subcommand " << Printable(argv[1])
              << " (--help for usage)\n";
    rc = 2;
    return true;
  }
  // CLI11's help and version exceptions derive from CLI::ParseError, so their handlers must stand
  // before it, or --help would end as a usage error with exit 2.
  try {
    app.parse(argc, argv);
    return false;
  } catch (const CLI::CallForHelp &e) {
    rc = app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    rc = app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    rc = app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::cerr << app.get_name() << ": " << OneLine(e.what()) << " (--help for usage)\n";
    rc = 2;
  }
  return true;
}

int Guarded(const char *program, const std::function<int()> &body) {
  // The std::exception handler stays last: placed earlier, it would take any of the other two that
  // derive from it and turn exit 2 into 1.
  try {
    return body();
  } catch (const InputError &e) {
    std::cerr << OneLine(e.describe()) << '\n';
    return 2;
  } catch (const support::OutputRefused &e) {
    std::cerr << program << ": " << OneLine(e.what()) << '\n';
    return 2;
  } catch (const std::exception &e) {
    std::cerr << program << ": " << OneLine(e.what()) << '\n';
    return 1;
  }
}

std::filesystem::path ExecutableDir(const char *argv0) {
  std::error_code ec;
  // The link names the real executable even when it was started through PATH or a symlink; argv0,
  // made absolute against the working directory, is only the fallback.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    self = std::filesystem::absolute(argv0, ec);
  }
  return self.parent_path();
}

std::string ImagePath(const std::string &given, const char *argv0) {
  return given.empty() ? (ExecutableDir(argv0) / "CoprocessorBootPei.efi").string() : given;
}

Scenario LoadScenario(const std::string &path) {
  if (path != "-") {
    return ParseScenarioFile(path);
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
    // Checked before the append, so text never grows past the limit; input of exactly 16777216
    // bytes still passes.
    if (text.size() + n > kMaxStdinScenario) {
      throw InputError("<stdin>", 0,
                       "larger than " + std::to_string(kMaxStdinScenario) +
                           " bytes, too large for a scenario");
    }
    text.append(buf, n);
  }
  // fread returns 0 at the end of input and on an error alike; without this test a half-read
  // scenario would be parsed as a whole one.
  if (std::ferror(stdin)) {
    throw InputError("<stdin>", 0, "cannot read standard input");
  }
  return ParseScenarioText(text, "<stdin>");
}

std::string FileSha256(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return "?";
  }
  sha256_ctx ctx;
  sha256_init(&ctx);
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    sha256_update(&ctx, n, buf);
  }
  // The error flag has to be read before fclose, after which the stream is gone. An empty file is
  // no failure and gets the digest of no data.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    return "?";
  }
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  return support::HexBytes(digest, sizeof digest, true);
}

Output::Output(const std::string &path, const std::vector<std::string> &inputs) {
  if (!path.empty()) {
    file_ = std::make_unique<support::OutputFile>(path, inputs);
  }
}

void Output::close() {
  if (closed_) {
    return;
  }
  // Set before the commit, so a commit that throws is not tried again by a second close().
  closed_ = true;
  if (file_) {
    file_->commit();
    return;
  }
  // ferror also catches a write that failed earlier, when the last flush itself succeeds.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    throw std::runtime_error("cannot write the trace to standard output");
  }
}

void Output::discard() {
  // Makes a later close() do nothing, so a discarded file cannot be committed.
  closed_ = true;
  if (file_) {
    file_->discard();
  }
}

} // namespace vp::tool
