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
  const std::string dir = Argv[1];
  const std::string maxText = Argv[2];
  if (maxText.empty() || maxText.find_first_not_of("0123456789") != std::string::npos ||
      maxText.size() > 12) {
    std::fprintf(stderr, "fv_seeds: MAX-BYTES is no number of bytes\n");
    return 2;
  }
  const unsigned long long max = std::stoull(maxText);
  for (int i = 3; i < Argc; ++i) {
    fv::Bytes image;
    try {
      image = fv::ReadInputFile(Argv[i]); // its message names the file
    } catch (const fv::FvError &e) {
      std::fprintf(stderr, "fv_seeds: %s\n", e.what());
      return 2;
    }
    try {
      unsigned n = 0;
      for (const cpboot_fuzz::ReachedVolume &v : cpboot_fuzz::ReachableVolumes(image)) {
        if (v.bytes.size() > max) {
          continue;
        }
        const std::string path =
            dir + "/seed" + std::to_string(i) + "-" + std::to_string(n++) + ".fv";
        fv::WriteOutputFile(path, v.bytes, {Argv[i]});
      }
    } catch (const fv::FvError &e) {
      std::fprintf(stderr, "fv_seeds: %s: %s\n", Argv[i], e.what());
      return 2;
    } catch (const support::OutputRefused &e) {
      std::fprintf(stderr, "fv_seeds: %s\n", e.what());
      return 2;
    } catch (const support::OutputFailed &e) {
      std::fprintf(stderr, "fv_seeds: %s\n", e.what());
      return 1;
    }
  }
  return 0;
}
