// Seeds for fv_fuzz: every volume of the firmware images given (those in the image itself and
// those inside its sections, unpacked), each no larger than the fuzz target's input limit, written
// as its own file.
//
//   fv_seeds OUTDIR MAX-BYTES IMAGE...
#include <cstdio>
#include <string>

#include "FileIo.h"
#include "FvWalk.h"
#include "support/OutputFile.h"

int main(int Argc, char **Argv) {
  if (Argc < 4) {
    std::fprintf(stderr, "usage: fv_seeds OUTDIR MAX-BYTES IMAGE...\n");
    return 2;
  }
  const std::string Dir = Argv[1];
  const std::string MaxText = Argv[2];
  if (MaxText.empty() || MaxText.find_first_not_of("0123456789") != std::string::npos ||
      MaxText.size() > 12) {
    std::fprintf(stderr, "fv_seeds: MAX-BYTES is no number of bytes\n");
    return 2;
  }
  const unsigned long long Max = std::stoull(MaxText);
  for (int I = 3; I < Argc; ++I) {
    fv::Bytes Image;
    try {
      Image = fv::ReadInputFile(Argv[I]); // its message names the file
    } catch (const fv::FvError &E) {
      std::fprintf(stderr, "fv_seeds: %s\n", E.what());
      return 2;
    }
    try {
      unsigned N = 0;
      for (const cpboot_fuzz::ReachedVolume &V : cpboot_fuzz::ReachableVolumes(Image)) {
        if (V.Bytes.size() > Max) {
          continue;
        }
        const std::string Path =
            Dir + "/seed" + std::to_string(I) + "-" + std::to_string(N++) + ".fv";
        fv::WriteOutputFile(Path, V.Bytes, {Argv[I]});
      }
    } catch (const fv::FvError &E) {
      std::fprintf(stderr, "fv_seeds: %s: %s\n", Argv[I], E.what());
      return 2;
    } catch (const support::OutputRefused &E) {
      std::fprintf(stderr, "fv_seeds: %s\n", E.what());
      return 2;
    } catch (const support::OutputFailed &E) {
      std::fprintf(stderr, "fv_seeds: %s\n", E.what());
      return 1;
    }
  }
  return 0;
}
