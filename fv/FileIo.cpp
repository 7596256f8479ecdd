// Input and output files.
#include "FileIo.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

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

void WriteOutputFile(const std::string &Path, const Bytes &Data) {
  std::string Temporary = Path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Data.data()),
              static_cast<std::streamsize>(Data.size()));
    Out.close();
    if (!Out) {
      std::remove(Temporary.c_str());
      throw std::runtime_error(Path + ": cannot be written");
    }
  }
  if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    std::remove(Temporary.c_str());
    throw std::runtime_error(Path + ": cannot be written");
  }
}

} // namespace fv
