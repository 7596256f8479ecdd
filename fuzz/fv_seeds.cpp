// Seeds for fv_fuzz: every volume of the firmware images given (those in the image itself and
// those inside its sections, unpacked), each no larger than the fuzz target's input limit, written
// as its own file.
//
//   fv_seeds OUTDIR MAX-BYTES IMAGE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "FvWalk.h"

int main(int Argc, char **Argv) {
  if (Argc < 4) {
    std::fprintf(stderr, "usage: fv_seeds OUTDIR MAX-BYTES IMAGE...\n");
    return 2;
  }
  const std::string Dir = Argv[1];
  const unsigned long long Max = std::stoull(Argv[2]);
  for (int I = 3; I < Argc; ++I) {
    std::ifstream In(Argv[I], std::ios::binary);
    const fv::Bytes Image{std::istreambuf_iterator<char>(In), {}};
    try {
      unsigned N = 0;
      for (const cpboot_fuzz::ReachedVolume &V : cpboot_fuzz::ReachableVolumes(Image)) {
        if (V.Bytes.size() > Max) {
          continue;
        }
        const std::string Path =
            Dir + "/seed" + std::to_string(I) + "-" + std::to_string(N++) + ".fv";
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char *>(V.Bytes.data()),
                  static_cast<std::streamsize>(V.Bytes.size()));
        if (!Out) {
          std::fprintf(stderr, "fv_seeds: %s: cannot be written\n", Path.c_str());
          return 1;
        }
      }
    } catch (const fv::FvError &E) {
      std::fprintf(stderr, "fv_seeds: %s: %s\n", Argv[I], E.what());
      return 2;
    }
  }
  return 0;
}
