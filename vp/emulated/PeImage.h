// A PE32 (IA-32) image laid out for execution: headers and sections copied to their RVAs, base
// relocations applied for the address the image is loaded at. Errors are InputError with the
// image's path and a one-line message, so the tool reports a bad image as it reports a bad
// scenario file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vp {

struct PeSection {
  std::string name;
  uint32_t rva = 0;
  uint32_t virtualSize = 0; // as the header gives it (0: the raw size applies)
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;

  static constexpr uint32_t kExecute = 0x20000000;
  static constexpr uint32_t kWrite = 0x80000000;
  bool executable() const { return (characteristics & kExecute) != 0; }
  bool writable() const { return (characteristics & kWrite) != 0; }
  // The number of bytes that the section spans in memory.
  uint32_t memorySize() const { return virtualSize != 0 ? virtualSize : rawSize; }
};

class PeImage {
public:
  // Reads the file at `path` and lays it out for `loadAddress`.
  static PeImage Load(const std::string &path, uint32_t loadAddress);
  // The same for a file already in memory; `path` names it in errors.
  static PeImage Parse(const std::vector<uint8_t> &file, const std::string &path,
                       uint32_t loadAddress);

  uint32_t loadAddress() const { return loadAddress_; }
  uint32_t preferredBase() const { return preferredBase_; }
  uint32_t sizeOfImage() const { return static_cast<uint32_t>(bytes_.size()); }
  uint32_t entryRva() const { return entryRva_; }
  uint32_t entryPoint() const { return loadAddress_ + entryRva_; }
  // The image as it lies in memory at loadAddress(): SizeOfImage bytes, relocated.
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  const std::vector<PeSection> &sections() const { return sections_; }
  // The HIGHLOW relocations applied (ABSOLUTE padding entries not counted).
  const std::vector<uint32_t> &relocations() const { return relocations_; }

private:
  uint32_t loadAddress_ = 0;
  uint32_t preferredBase_ = 0;
  uint32_t entryRva_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<PeSection> sections_;
  std::vector<uint32_t> relocations_; // RVAs of the patched 32-bit words
};

} // namespace vp
