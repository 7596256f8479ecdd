// The PE32 image as the image tool reads and writes it: its checked headers (pecoff/), its bytes
// and its base relocations. Anything the tool cannot handle is an ImageError with a one-line
// message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pecoff/ImageError.h"
#include "pecoff/ImageHeaders.h"
#include "pecoff/PeLayout.h"

namespace imagetool {

using pecoff::ImageError;

// A PE32 IA-32 image whose sections lie in the file at their RVAs (file alignment equal to
// section alignment), as the firmware build links it.
struct PeFile {
  std::vector<uint8_t> bytes; // the whole file
  pecoff::ImageHeaders headers;
  std::vector<uint32_t> relocations; // RVAs of the HIGHLOW relocated words, ascending

  uint32_t optional32(uint32_t field) const { return get32(bytes, headers.optionalHeader + field); }
  static uint32_t get32(const std::vector<uint8_t> &bytes, uint32_t at);
};

// Stores `v` little-endian at `at` of `bytes`.
void Put16(std::vector<uint8_t> &bytes, uint32_t at, uint16_t v);
void Put32(std::vector<uint8_t> &bytes, uint32_t at, uint32_t v);

// Reads and checks `bytes`: a PE32 image that executes in place and has base relocations.
PeFile ParsePe(std::vector<uint8_t> bytes);

// The base relocation blocks for `targets` (RVAs, ascending): one block per 4 KiB page, each
// padded with an absolute entry to a multiple of 4 bytes.
std::vector<uint8_t> BuildRelocationBlocks(const std::vector<uint32_t> &targets);

// The bytes of the regular file at `path` (support/InputFile.h): ImageError when it cannot be
// opened or read, is no regular file or is larger than pecoff::kMaxImageSize.
std::vector<uint8_t> ReadFile(const std::string &path);
// Writes `bytes` to `path` through support::OutputFile (a temporary file renamed over it once
// complete; FIFOs and devices written through). Throws support::OutputRefused when `path` is the
// same file as `input`, support::OutputFailed when it cannot be written.
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes,
               const std::string &input);

} // namespace imagetool
