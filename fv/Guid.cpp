// GUID text and byte forms.
#include "Guid.h"

#include <cctype>
#include <cstdio>

namespace fv {

namespace {

int HexDigit(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  return -1;
}

} // namespace

Guid ParseGuid(const std::string &Text) {
  // Byte order of the text's 16 hex pairs in the firmware layout.
  static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' ||
      Text[23] != '-') {
    throw FvError("'" + Text + "' is not a GUID");
  }
  // Where each of the 16 hex pairs stands in the text: every place but the four dashes, so a
  // text with a dash elsewhere is refused rather than read with a byte left unset.
  static const unsigned char kPairAt[16] = {0,  2,  4,  6,  9,  11, 14, 16,
                                            19, 21, 24, 26, 28, 30, 32, 34};
  std::uint8_t Plain[16];
  for (unsigned N = 0; N < 16; ++N) {
    int Hi = HexDigit(Text[kPairAt[N]]);
    int Lo = HexDigit(Text[kPairAt[N] + 1U]);
    if (Hi < 0 || Lo < 0) {
      throw FvError("'" + Text + "' is not a GUID");
    }
    Plain[N] = static_cast<std::uint8_t>(Hi * 16 + Lo);
  }
  Guid Value{};
  for (unsigned I = 0; I < 16; ++I) {
    Value[I] = Plain[kOrder[I]];
  }
  return Value;
}

std::string FormatGuid(const Guid &G) {
  char Text[40];
  std::snprintf(Text, sizeof Text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", G[3], G[2],
                G[1], G[0], G[5], G[4], G[7], G[6], G[8], G[9], G[10], G[11], G[12], G[13], G[14],
                G[15]);
  return Text;
}

Guid ReadGuid(const Bytes &Buffer, std::uint64_t Offset, const char *What) {
  CheckRange(Buffer.size(), Offset, 16, What);
  Guid Value;
  for (unsigned I = 0; I < 16; ++I) {
    Value[I] = Buffer[Offset + I];
  }
  return Value;
}

void WriteGuid(Bytes &Buffer, std::uint64_t Offset, const Guid &Value) {
  CheckRange(Buffer.size(), Offset, 16, "a written GUID");
  for (unsigned I = 0; I < 16; ++I) {
    Buffer[Offset + I] = Value[I];
  }
}

const Guid kFfs2FileSystem = ParseGuid("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
const Guid kFfs3FileSystem = ParseGuid("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A");
const Guid kLzmaSection = ParseGuid("EE4E5898-3914-4259-9D6E-DC7BD79403CF");
const Guid kCrc32Section = ParseGuid("FC1BCDB0-7D31-49AA-936A-A4600D9DD083");
const Guid kPeiAprioriFile = ParseGuid("1B45CC0A-156A-428A-AF62-49864DA0E6E6");
const Guid kDxeAprioriFile = ParseGuid("FC510EE7-FFDC-11D4-BD41-0080C73C8881");

} // namespace fv
