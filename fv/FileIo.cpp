// Input and output files.
#include "FileIo.h"

#include "support/InputFile.h"
#include "support/OutputFile.h"

namespace fv {

Bytes ReadInputFile(const std::string &path) {
  try {
    return support::ReadInputBytes(path, kMaxInputSize);
  } catch (const support::InputFileError &e) {
    switch (e.kind()) {
    case support::InputFileError::Kind::TooLarge:
      throw FvError(path + ": larger than " + Hex(kMaxInputSize) + " bytes");
    case support::InputFileError::Kind::Directory:
      throw FvError(path + ": cannot be read: a directory");
    case support::InputFileError::Kind::NotRegular:
      throw FvError(path + ": cannot be read: not a regular file");
    case support::InputFileError::Kind::Open:
    case support::InputFileError::Kind::Read:
    case support::InputFileError::Kind::Changed:
      break;
    }
    throw FvError(path + ": cannot be read");
  }
}

void WriteOutputFile(const std::string &path, const Bytes &data,
                     const std::vector<std::string> &inputs) {
  support::WriteOutputFile(path, data.data(), data.size(), inputs);
}

} // namespace fv
