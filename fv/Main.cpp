// cpboot-fv: lists firmware images, builds the module's firmware file, and inserts firmware files
// into the PEI volume of a firmware image. Exit status: 0 done, 2 refused input (one line on
// standard error, nothing written; also for an output that is one of the inputs or a directory),
// 1 an output that could not be written (then left as it was: support/OutputFile.h).
#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>

#include "FileIo.h"
#include "FileKind.h"
#include "Inserter.h"
#include "Lister.h"
#include "PeimFile.h"
#include "support/OutputFile.h"
#include "support/Printable.h"

namespace {

// One line on standard error, its control characters and invalid UTF-8 written as \xNN.
void Report(const std::string &what) {
  std::cerr << "cpboot-fv: " << support::Printable(what) << "\n";
}

// Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is octal 8. Text left over after
// the number is refused, and "-1", which wraps to the largest 64-bit value, fails the range check.
std::uint64_t ParseAddress(const std::string &text) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (const std::exception &) {
    // Text without a number and a number too large for 64 bits both end in the same message as
    // other bad addresses.
    used = 0;
  }
  if (used == 0 || used != text.size() || value > 0xFFFFFFFFull) {
    throw fv::FvError("'" + text + "' is not a 32-bit address");
  }
  return value;
}

// Sets up the command line, then carries out the one subcommand given and returns the exit status.
// Each branch builds its whole result in memory before any output, so input refused on the way
// leaves no partial listing or file.
int Run(int argc, char **argv) {
  CLI::App app{"Firmware volumes and files for CoprocessorBootPei"};
  // Exactly one subcommand is accepted, which is why input and output can be shared between them
  // and why the last branch below can only be ffs.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("cpboot-fv ") + CPBOOT_VERSION);

  std::string input;
  auto *list = app.add_subcommand("list", "List the volumes, files and sections of FD or FV");
  list->add_option("image", input, "firmware image or volume")->required();

  std::string output;
  std::vector<std::string> files, apriori;
  std::string base, volume;
  auto *insert = app.add_subcommand("insert", "Insert firmware files into the PEI volume of FD");
  insert->add_option("image", input, "firmware image")->required();
  insert->add_option("files", files, "firmware files (.ffs)")->required();
  insert->add_option("-o,--output", output, "write here instead of over the image");
  insert->add_option("--apriori", apriori, "add this file to the PEI apriori file (repeatable)");
  insert->add_option("--base", base, "the address of the PEI volume when it runs");
  insert->add_option("--volume", volume, "the name GUID of the target volume");

  std::string pe32, te, name, ui = "CoprocessorBootPei", version = CPBOOT_VERSION;
  std::vector<std::string> depends;
  unsigned build = 0;
  auto *ffs = app.add_subcommand("ffs", "Build a PEIM firmware file from an image");
  auto *pe32Option = ffs->add_option("--pe32", pe32, "the image, as a PE32 section");
  auto *teOption = ffs->add_option("--te", te, "the image, as a TE section");
  // Giving both is a parse error; giving neither is caught later, once ffs is known to be the
  // subcommand.
  pe32Option->excludes(teOption);
  ffs->add_option("--guid", name, "the file's name GUID")->required();
  ffs->add_option("--ui", ui, "the user-interface name");
  ffs->add_option("--version", version, "the version text (default: this release's)");
  // The range makes the later cast to 16 bits lossless.
  ffs->add_option("--build", build, "the build number")->check(CLI::Range(0, 65535));
  ffs->add_option("--depends-on-ppi", depends, "a PPI that must be installed first (repeatable)");
  ffs->add_option("-o,--output", output, "the firmware file to write")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success &e) { // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    Report(e.what());
    return 2;
  }

  try {
    if (list->parsed()) {
      fv::Bytes image = fv::ReadInputFile(input);
      // ListImage prints as it reads and may throw halfway, so the text is held back until the
      // listing is complete.
      std::ostringstream text;
      fv::ListImage(image, text);
      std::cout << text.str();
    } else if (insert->parsed()) {
      fv::InsertRequest request;
      fv::Bytes image = fv::ReadInputFile(input);
      for (const std::string &f : files) {
        request.files.push_back(fv::ReadInputFile(f));
        try {
          // Checked one by one here, so that the message can begin with the path of the file at
          // fault; InsertFiles receives only the bytes.
          fv::CheckFirmwareFile(request.files.back());
        } catch (const fv::FvError &e) {
          throw fv::FvError(f + ": " + e.what());
        }
      }
      for (const std::string &g : apriori) {
        request.apriori.push_back(fv::ParseGuid(g));
      }
      // An address that is not given leaves the optional unset, which differs from an address of
      // 0.
      if (!base.empty()) {
        request.base = ParseAddress(base);
      }
      if (!volume.empty()) {
        request.volumeName = fv::ParseGuid(volume);
      }
      std::ostringstream log;
      fv::Bytes out = fv::InsertFiles(image, request, log);
      // Without -o the image itself is replaced; an -o naming an input is refused.
      std::vector<std::string> inputs = files;
      if (!output.empty()) {
        inputs.push_back(input);
      }
      fv::WriteOutputFile(output.empty() ? input : output, out, inputs);
      // Printed only after the image has been written, so the log never reports files placed in an
      // image that was not saved.
      std::cout << log.str();
    } else {
      // True when both are empty or both are filled.
      if (pe32.empty() == te.empty()) {
        throw fv::FvError("give the image with --pe32 or with --te");
      }
      fv::PeimFileParts parts{fv::ParseGuid(name),
                              fv::ReadInputFile(te.empty() ? pe32 : te),
                              !te.empty(),
                              {},
                              ui,
                              version,
                              static_cast<std::uint16_t>(build)};
      for (const std::string &g : depends) {
        parts.dependsOnPpis.push_back(fv::ParseGuid(g));
      }
      fv::WriteOutputFile(output, fv::BuildPeimFile(parts), {te.empty() ? pe32 : te});
    }
  } catch (const fv::FvError &e) {
    Report(e.what());
    return 2;
  } catch (const support::OutputRefused &e) {
    Report(e.what());
    return 2;
  } catch (const std::bad_alloc &) {
    Report("out of memory");
    return 2;
  } catch (const std::exception &e) {
    // Everything else, such as a failed write, ends with status 1. This handler has to stay last:
    // std::bad_alloc derives from std::exception and would otherwise return 1 instead of 2.
    Report(e.what());
    return 1;
  }
  return 0;
}

} // namespace

// Setting up the command line may throw too (std::bad_alloc): reported, never an abort.
int main(int Argc, char **Argv) {
  try {
    return Run(Argc, Argv);
  } catch (const std::exception &e) {
    Report(e.what());
    return 1;
  }
}
