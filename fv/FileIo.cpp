// Input and output files.
#include "FileIo.h"

#include "support/InputFile.h"
#include "support/OutputFile.h"

namespace fv {

Bytes ReadInputFile(const std::string &Path) {
  try {
    return support::ReadInputBytes(Path, kMaxInputSize);
  } catch (const support::InputFileError &E) {
    switch (E.kind()) {
    case support::InputFileError::Kind::TooLarge:
      throw FvError(Path + ": larger than " + Hex(kMaxInputSize) + " bytes");
    case support::InputFileError::Kind::Directory:
      throw FvError(Path + ": cannot be read: a directory");
    case support::InputFileError::Kind::NotRegular:
      throw FvError(Path + ": cannot be read: not a regular file");
    case support::InputFileError::Kind::Open:
    case support::InputFileError::Kind::Read:
    case support::InputFileError::Kind::Changed:
      break;
    }
    throw FvError(Path + ": cannot be read");
  }
}

void WriteOutputFile(const std::string &Path, const Bytes &Data,
                     const std::vector<std::string> &Inputs) {
  support::WriteOutputFile(Path, Data.data(), Data.size(), Inputs);
}

} // namespace fv
