// A PE32 (IA-32) image, or its TE form, laid out for execution: headers and sections copied to
// their places, base relocations applied for the address the image is loaded at. A TE file is
// laid out as it executes in place: its first byte (the TE header) at the load address, RVA R at
// the load address + R - (StrippedSize - 40), and relocated by the difference between that base
// and ImageBase; offsets below (`rva`, `entryRva`, `relocations`) are from the load address. Errors
// are InputError with the image's path and a one-line message, so the tool reports a bad image as
// it reports a bad scenario file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pecoff/PeLayout.h"

namespace vp {

struct PeSection {
  std::string name;
  uint32_t rva = 0; // offset from the load address (for a TE image, not the RVA of its header)
  uint32_t virtualSize = 0; // as the header gives it (0: the raw size applies)
  uint32_t rawOffset = 0;   // in this file
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;

  static constexpr uint32_t kExecute = pecoff::kSectionExecute;
  static constexpr uint32_t kWrite = pecoff::kSectionWrite;
  bool executable() const { return (characteristics & kExecute) != 0; }
  bool writable() const { return (characteristics & kWrite) != 0; }
  // The number of bytes that the section spans in memory.
  uint32_t memorySize() const { return virtualSize != 0 ? virtualSize : rawSize; }
};

class PeImage {
public:
  // Reads the file at `path` and lays it out for `loadAddress`.
  static PeImage load(const std::string &path, uint32_t loadAddress);
  // The same for a file already in memory; `path` names it in errors.
  static PeImage parse(const std::vector<uint8_t> &file, const std::string &path,
                       uint32_t loadAddress);

  uint32_t loadAddress() const { return loadAddress_; }
  // The load address at which no relocation changes anything.
  uint32_t preferredBase() const { return preferredBase_; }
  bool te() const { return te_; }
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
  bool te_ = false;
  uint32_t entryRva_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<PeSection> sections_;
  std::vector<uint32_t> relocations_; // RVAs of the patched 32-bit words
};

} // namespace vp
