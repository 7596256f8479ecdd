/*
 * Walks the base relocation directory block by block and flattens its entries into a list of RVAs
 * to patch. Each block's size is checked before its entries are read, and each kept entry's target
 * is checked before it joins the list. A last pass over a sorted copy finds overlapping patches,
 * so the returned list keeps table order.
 */
#include "pecoff/Relocations.h"

#include <algorithm>

#include "pecoff/ImageError.h"
#include "pecoff/PeLayout.h"
#include "support/LittleEndian.h"

namespace pecoff {
namespace {

// The table's bytes were checked to lie in the file: a read past them is a fault of this reader.
uint32_t Le(const support::LeReader &table, uint32_t at, unsigned length) {
  return static_cast<uint32_t>(table.read(at, length));
}

} // namespace

std::vector<Relocation> ParseRelocations(const ImageHeaders &h, const uint8_t *data, size_t size) {
  const DataDirectory dir = h.directory(kBaseRelocDirectory);
  std::vector<Relocation> out;
  if (dir.size == 0) {
    return out;
  }
  const uint32_t table = FileOffsetOf(h, dir.rva, dir.size, "the base relocation table");
  // Summed in 64 bits: a 32-bit sum could wrap round and pass.
  if (uint64_t{table} + dir.size > size) {
    throw ImageError("the base relocation table lies past the end of the file");
  }
  const support::LeReader blocks(data + table, dir.size);
  for (uint32_t at = 0; at < dir.size;) {
    if (dir.size - at < kRelocBlockHeaderSize) {
      throw ImageError("a base relocation block is cut short");
    }
    const uint32_t page = Le(blocks, at, 4);
    const uint32_t blockSize = Le(blocks, at + 4, 4);
    // A size of zero would keep the walk in place for ever. Comparing with the bytes left, not
    // adding to `at`, avoids overflow.
    if (blockSize < kRelocBlockHeaderSize || blockSize % kRelocEntrySize != 0 ||
        blockSize > dir.size - at) {
      throw ImageError("base relocation block at " + Hex(dir.rva + at) + " has a bad size " +
                       Hex(blockSize));
    }
    for (uint32_t e = at + kRelocBlockHeaderSize; e < at + blockSize; e += kRelocEntrySize) {
      const uint32_t entry = Le(blocks, e, kRelocEntrySize);
      // The top four bits are the type, the low twelve the offset in the page: 0x3A10 in page
      // 0x2000 gives type 3 and target 0x2A10.
      const unsigned type = entry >> 12;
      const uint64_t target = uint64_t{page} + (entry & 0xFFFu);
      if (type == kRelBasedAbsolute) {
        continue;
      }
      if (type != kRelBasedHighLow) {
        throw ImageError("unsupported base relocation type " + std::to_string(type) + " at " +
                         Hex(target));
      }
      if (target > 0xFFFFFFFFu) {
        throw ImageError("base relocation at " + Hex(target) +
                         " lies outside the image's sections");
      }
      // Called only for its check of the four bytes; the offset is dropped.
      FileOffsetOf(h, static_cast<uint32_t>(target), 4, "base relocation");
      out.push_back({static_cast<uint32_t>(target), type});
    }
    at += blockSize;
  }

  // Two entries that patch the same bytes would move them twice.
  std::vector<uint32_t> sorted;
  sorted.reserve(out.size());
  for (const Relocation &rel : out) {
    sorted.push_back(rel.rva);
  }
  std::sort(sorted.begin(), sorted.end());
  // Once sorted, comparing neighbours is enough: 0x1000 and 0x1002 clash, 0x1000 and 0x1004 do
  // not.
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] - sorted[i - 1] < 4) {
      throw ImageError("base relocations at " + Hex(sorted[i - 1]) + " and " + Hex(sorted[i]) +
                       " patch the same bytes");
    }
  }
  return out;
}

} // namespace pecoff
