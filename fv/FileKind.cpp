// Telling firmware files from images and volumes.
#include "FileKind.h"

#include "Layout.h"
#include "Volume.h"

namespace fv {

std::string OtherKind(const Bytes &data) {
  if (LooksLikeVolume(data, 0)) {
    return "a firmware volume";
  }
  if (data.size() >= 2 && data[0] == 'M' && data[1] == 'Z') {
    return "a PE32 image";
  }
  if (data.size() >= 2 && data[0] == 'V' && data[1] == 'Z') {
    return "a TE image";
  }
  return "";
}

bool IsFirmwareFile(const Bytes &data) {
  try {
    return ReadFileHeader(data, 0, data.size(), true).size == data.size();
  } catch (const FvError &) {
    return false;
  }
}

void CheckFirmwareFile(const Bytes &data) {
  if (IsFirmwareFile(data)) {
    return;
  }
  // A file whose name happens to start with the bytes of another kind was taken above.
  std::string kind = OtherKind(data);
  if (!kind.empty()) {
    throw FvError("not a firmware file: " + kind);
  }
  FileEntry f = ReadFileHeader(data, 0, data.size(), true);
  throw FvError("file " + FormatGuid(f.name) + " records " + Hex(f.size) + " bytes but holds " +
                Hex(data.size()));
}

} // namespace fv
