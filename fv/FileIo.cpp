// Input and output files.
#include "FileIo.h"

#include <fstream>

#include "hostio/OutputFile.h"

namespace fv {

Bytes ReadInputFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary | std::ios::ate);
  if (!In) {
    throw FvError(Path + ": cannot be read");
  }
  std::streamoff Size = In.tellg();
  if (Size < 0 || static_cast<std::uint64_t>(Size) > kMaxInputSize) {
    throw FvError(Path + ": larger than " + Hex(kMaxInputSize) + " bytes");
  }
  Bytes Data(static_cast<std::size_t>(Size));
  In.seekg(0);
  if (!In.read(reinterpret_cast<char *>(Data.data()), Size)) {
    throw FvError(Path + ": cannot be read");
  }
  return Data;
}

void WriteOutputFile(const std::string &Path, const Bytes &Data,
                     const std::vector<std::string> &Inputs) {
  hostio::WriteOutputFile(Path, Data.data(), Data.size(), Inputs);
}

} // namespace fv
