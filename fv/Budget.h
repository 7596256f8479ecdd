// The limits of one run of the tool over an image as a whole: the bytes that all its LZMA sections
// unpack to together, and the number of volumes, files and sections that it reads. Each LZMA
// section is also limited on its own (Lzma.h); these budgets stop an image whose small sections fan
// out into many large ones, or into millions of empty ones, in seconds and within bounded memory.
#pragma once

#include <cstdint>

namespace fv {

// Bytes that all LZMA sections of one run may unpack to, together.
constexpr std::uint64_t kMaxTotalUnpacked = 256ull << 20;
// Volumes, files and sections that one run may read, together (each read counts once).
constexpr std::uint64_t kMaxEntries = 1000000;

class Budget {
public:
  // Takes Bytes unpacked bytes from the budget before they are unpacked. Throws FvError when the
  // run's total would pass kMaxTotalUnpacked.
  void takeUnpacked(std::uint64_t bytes);

  // Takes one volume, file or section. Throws FvError when the run would read more than
  // kMaxEntries.
  void takeEntry();

private:
  std::uint64_t unpacked_ = 0;
  std::uint64_t entries_ = 0;
};

} // namespace fv
