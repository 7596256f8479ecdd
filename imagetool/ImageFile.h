// The PE32 image as the image tool reads and writes it: the header fields that it uses, the
// section table and the base relocations. Written from the public PE/COFF layout; every read is
// bounds-checked, and anything the tool cannot handle is an ImageError.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace imagetool {

// A file that is no image the tool can handle; the message is one line.
class ImageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Offsets into the headers (from the start of the header named) and fixed sizes.
namespace pe {
constexpr uint32_t kDosHeaderSize = 0x40;
constexpr uint32_t kDosNewHeaderOffset = 0x3C; // e_lfanew
constexpr uint32_t kSignatureSize = 4;         // "PE\0\0"
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kOptionalFixedSize = 96; // PE32, up to and including NumberOfRvaAndSizes
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint32_t kBaseRelocDirectory = 5;
constexpr uint32_t kDebugDirectory = 6;
constexpr unsigned kRelBasedAbsolute = 0;
constexpr unsigned kRelBasedHighLow = 3;
constexpr uint32_t kMaxFileSize = 16u << 20;
} // namespace pe

struct Section {
  uint8_t header[pe::kSectionHeaderSize]; // as in the file
  uint32_t virtualSize() const;
  uint32_t rva() const;
  uint32_t rawSize() const;
  uint32_t rawOffset() const;
  void setVirtualSize(uint32_t v);
  void setRva(uint32_t v);
  void setRawOffset(uint32_t v);
};

// A PE32 IA-32 image whose sections lie in the file at their RVAs (file alignment equal to
// section alignment), as the firmware build links it.
struct PeFile {
  std::vector<uint8_t> bytes; // the whole file
  uint32_t newHeader = 0;     // e_lfanew
  uint16_t optionalSize = 0;
  std::vector<Section> sections;
  std::vector<uint32_t> relocations; // RVAs of the HIGHLOW relocated words, ascending

  uint32_t fileHeader() const { return newHeader + pe::kSignatureSize; }
  uint32_t optionalHeader() const { return fileHeader() + pe::kFileHeaderSize; }
  uint32_t sectionTable() const { return optionalHeader() + optionalSize; }

  uint16_t u16(uint32_t at) const;
  uint32_t u32(uint32_t at) const;
  void put16(uint32_t at, uint16_t v);
  void put32(uint32_t at, uint32_t v);

  uint32_t optional32(uint32_t field) const { return u32(optionalHeader() + field); }
  uint32_t directoryCount() const { return optional32(92); }
  // RVA and size of data directory `index`, 0 and 0 when the header has fewer directories.
  uint32_t directoryRva(uint32_t index) const;
  uint32_t directorySize(uint32_t index) const;
};

// Reads and checks `bytes` (named `path` in errors).
PeFile ParsePe(std::vector<uint8_t> bytes);

// The base relocation blocks for `targets` (RVAs, ascending): one block per 4 KiB page, each
// padded with an absolute entry to a multiple of 4 bytes.
std::vector<uint8_t> BuildRelocationBlocks(const std::vector<uint32_t> &targets);

std::vector<uint8_t> ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace imagetool
