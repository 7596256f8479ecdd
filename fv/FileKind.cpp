// Telling firmware files from images and volumes.
#include "FileKind.h"

#include "Layout.h"
#include "Volume.h"

namespace fv {

std::string OtherKind(const Bytes &Data) {
  if (LooksLikeVolume(Data, 0)) {
    return "a firmware volume";
  }
  if (Data.size() >= 2 && Data[0] == 'M' && Data[1] == 'Z') {
    return "a PE32 image";
  }
  if (Data.size() >= 2 && Data[0] == 'V' && Data[1] == 'Z') {
    return "a TE image";
  }
  return "";
}

bool IsFirmwareFile(const Bytes &Data) {
  try {
    return ReadFileHeader(Data, 0, Data.size(), true).Size == Data.size();
  } catch (const FvError &) {
    return false;
  }
}

void CheckFirmwareFile(const Bytes &Data) {
  if (IsFirmwareFile(Data)) {
    return;
  }
  // A file whose name happens to start with the bytes of another kind was taken above.
  std::string Kind = OtherKind(Data);
  if (!Kind.empty()) {
    throw FvError("not a firmware file: " + Kind);
  }
  FileEntry F = ReadFileHeader(Data, 0, Data.size(), true);
  throw FvError("file " + FormatGuid(F.Name) + " records " + Hex(F.Size) + " bytes but holds " +
                Hex(Data.size()));
}

} // namespace fv
