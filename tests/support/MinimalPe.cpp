/*
 * Builds a small PE32 file in memory and puts test bytes into temporary files. MinimalPe starts
 * from a zeroed buffer and fills only the fields it needs, so the rest stay zero. Each header's
 * offset follows from the one before it, and the section's bytes come last, at kHeaders.
 * WriteTempFile is independent of that layout and accepts any bytes.
 */
#include "support/MinimalPe.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace cpboot_test {
namespace {

// The section sits 0x1000 above the image base, so the base is 0xFFF01000 - 0x1000 = 0xFFF00000.
constexpr uint32_t kImageBase = kMinimalPeCode - 0x1000;
constexpr uint32_t kHeaders = 0x200;

// Stores the low bytes of v, lowest first, whatever the host's byte order. The caller keeps at +
// bytes within f and bytes at 4 or less.
void Put(std::vector<uint8_t> &f, size_t at, uint32_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) {
    f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

} // namespace

std::vector<uint8_t> MinimalPe(const std::vector<uint8_t> &section) {
  const uint32_t size = static_cast<uint32_t>(section.size());
  // Rounds up to the 0x200 file alignment: 0x201 becomes 0x400, while 0 and 0x200 stay as they
  // are.
  const uint32_t raw = (size + 0x1FF) & ~0x1FFu;
  std::vector<uint8_t> f(kHeaders + raw, 0);
  f[0] = 'M';
  f[1] = 'Z';
  // The DOS header's field at 0x3C tells a loader where the PE signature starts.
  Put(f, 0x3C, 0x40, 4);
  std::memcpy(&f[0x40], "PE\0\0", 4);
  const size_t fh = 0x44;
  Put(f, fh, 0x14C, 2);       // Machine: IA-32
  Put(f, fh + 2, 1, 2);       // NumberOfSections
  Put(f, fh + 16, 0xE0, 2);   // SizeOfOptionalHeader
  Put(f, fh + 18, 0x0103, 2); // relocations stripped, executable, 32-bit
  const size_t oh = fh + 20;
  Put(f, oh, 0x10B, 2);                                    // PE32
  Put(f, oh + 16, 0x1000, 4);                              // AddressOfEntryPoint
  Put(f, oh + 28, kImageBase, 4);                          // ImageBase
  Put(f, oh + 32, 0x1000, 4);                              // SectionAlignment
  Put(f, oh + 36, 0x200, 4);                               // FileAlignment
  // One 0x1000 page for the headers plus the section rounded up to pages: a size of 0x1234 gives
  // 0x3000.
  Put(f, oh + 56, 0x1000 + ((size + 0xFFF) & ~0xFFFu), 4); // SizeOfImage
  Put(f, oh + 60, kHeaders, 4);                            // SizeOfHeaders
  Put(f, oh + 68, 0x0B, 2);                                // Subsystem: boot service driver
  // 96 bytes of fields and sixteen 8-byte directories make up the 0xE0 declared above.
  Put(f, oh + 92, 16, 4);                                  // NumberOfRvaAndSizes
  const size_t sh = oh + 0xE0;
  std::memcpy(&f[sh], ".text", 5);
  Put(f, sh + 8, size, 4);        // VirtualSize
  Put(f, sh + 12, 0x1000, 4);     // VirtualAddress
  Put(f, sh + 16, raw, 4);        // SizeOfRawData
  Put(f, sh + 20, kHeaders, 4);   // PointerToRawData
  Put(f, sh + 36, 0xE0000020, 4); // code, readable, writable, executable
  std::copy(section.begin(), section.end(), f.begin() + kHeaders);
  return f;
}

std::string WriteTempFile(const std::string &name, const std::vector<uint8_t> &bytes) {
  std::string file = name;
  for (char &c : file) {
    // A slash in the name would otherwise point into another directory. The cast matters because
    // isalnum is undefined for negative char values.
    c = std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
  }
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("cpboot-test-" + std::to_string(::getpid()) + "-" + file);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

} // namespace cpboot_test
