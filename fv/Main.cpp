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
void Report(const std::string &What) {
  std::cerr << "cpboot-fv: " << support::Printable(What) << "\n";
}

std::uint64_t ParseAddress(const std::string &Text) {
  std::size_t Used = 0;
  unsigned long long Value = 0;
  try {
    Value = std::stoull(Text, &Used, 0);
  } catch (const std::exception &) {
    Used = 0;
  }
  if (Used == 0 || Used != Text.size() || Value > 0xFFFFFFFFull) {
    throw fv::FvError("'" + Text + "' is not a 32-bit address");
  }
  return Value;
}

int Run(int Argc, char **Argv) {
  CLI::App App{"Firmware volumes and files for CoprocessorBootPei"};
  App.require_subcommand(1);
  App.set_version_flag("--version", std::string("cpboot-fv ") + CPBOOT_VERSION);

  std::string Input;
  auto *List = App.add_subcommand("list", "List the volumes, files and sections of FD or FV");
  List->add_option("image", Input, "firmware image or volume")->required();

  std::string Output;
  std::vector<std::string> Files, Apriori;
  std::string Base, Volume;
  auto *Insert = App.add_subcommand("insert", "Insert firmware files into the PEI volume of FD");
  Insert->add_option("image", Input, "firmware image")->required();
  Insert->add_option("files", Files, "firmware files (.ffs)")->required();
  Insert->add_option("-o,--output", Output, "write here instead of over the image");
  Insert->add_option("--apriori", Apriori, "add this file to the PEI apriori file (repeatable)");
  Insert->add_option("--base", Base, "the address of the PEI volume when it runs");
  Insert->add_option("--volume", Volume, "the name GUID of the target volume");

  std::string Pe32, Te, Name, Ui = "CoprocessorBootPei", Version = CPBOOT_VERSION;
  std::vector<std::string> Depends;
  unsigned Build = 0;
  auto *Ffs = App.add_subcommand("ffs", "Build a PEIM firmware file from an image");
  auto *Pe32Option = Ffs->add_option("--pe32", Pe32, "the image, as a PE32 section");
  auto *TeOption = Ffs->add_option("--te", Te, "the image, as a TE section");
  Pe32Option->excludes(TeOption);
  Ffs->add_option("--guid", Name, "the file's name GUID")->required();
  Ffs->add_option("--ui", Ui, "the user-interface name");
  Ffs->add_option("--version", Version, "the version text (default: this release's)");
  Ffs->add_option("--build", Build, "the build number")->check(CLI::Range(0, 65535));
  Ffs->add_option("--depends-on-ppi", Depends, "a PPI that must be installed first (repeatable)");
  Ffs->add_option("-o,--output", Output, "the firmware file to write")->required();

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::Success &E) { // --help, --version
    return App.exit(E);
  } catch (const CLI::ParseError &E) {
    Report(E.what());
    return 2;
  }

  try {
    if (List->parsed()) {
      fv::Bytes Image = fv::ReadInputFile(Input);
      std::ostringstream Text;
      fv::ListImage(Image, Text);
      std::cout << Text.str();
    } else if (Insert->parsed()) {
      fv::InsertRequest Request;
      fv::Bytes Image = fv::ReadInputFile(Input);
      for (const std::string &F : Files) {
        Request.Files.push_back(fv::ReadInputFile(F));
        try {
          fv::CheckFirmwareFile(Request.Files.back());
        } catch (const fv::FvError &E) {
          throw fv::FvError(F + ": " + E.what());
        }
      }
      for (const std::string &G : Apriori) {
        Request.Apriori.push_back(fv::ParseGuid(G));
      }
      if (!Base.empty()) {
        Request.Base = ParseAddress(Base);
      }
      if (!Volume.empty()) {
        Request.VolumeName = fv::ParseGuid(Volume);
      }
      std::ostringstream Log;
      fv::Bytes Out = fv::InsertFiles(Image, Request, Log);
      // Without -o the image itself is replaced; an -o naming an input is refused.
      std::vector<std::string> Inputs = Files;
      if (!Output.empty()) {
        Inputs.push_back(Input);
      }
      fv::WriteOutputFile(Output.empty() ? Input : Output, Out, Inputs);
      std::cout << Log.str();
    } else {
      if (Pe32.empty() == Te.empty()) {
        throw fv::FvError("give the image with --pe32 or with --te");
      }
      fv::PeimFileParts Parts{fv::ParseGuid(Name),
                              fv::ReadInputFile(Te.empty() ? Pe32 : Te),
                              !Te.empty(),
                              {},
                              Ui,
                              Version,
                              static_cast<std::uint16_t>(Build)};
      for (const std::string &G : Depends) {
        Parts.DependsOnPpis.push_back(fv::ParseGuid(G));
      }
      fv::WriteOutputFile(Output, fv::BuildPeimFile(Parts), {Te.empty() ? Pe32 : Te});
    }
  } catch (const fv::FvError &E) {
    Report(E.what());
    return 2;
  } catch (const support::OutputRefused &E) {
    Report(E.what());
    return 2;
  } catch (const std::bad_alloc &) {
    Report("out of memory");
    return 2;
  } catch (const std::exception &E) {
    Report(E.what());
    return 1;
  }
  return 0;
}

} // namespace

// Setting up the command line may throw too (std::bad_alloc): reported, never an abort.
int main(int Argc, char **Argv) {
  try {
    return Run(Argc, Argv);
  } catch (const std::exception &E) {
    Report(E.what());
    return 1;
  }
}
