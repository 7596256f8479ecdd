// The budgets of one run.
#include "Budget.h"

#include <string>

#include "Bytes.h"

namespace fv {

void Budget::TakeUnpacked(std::uint64_t Bytes) {
  if (Bytes > kMaxTotalUnpacked - Unpacked) {
    throw FvError("the LZMA sections of the image unpack to more than " + Hex(kMaxTotalUnpacked) +
                  " bytes in total");
  }
  Unpacked += Bytes;
}

void Budget::TakeEntry() {
  if (Entries == kMaxEntries) {
    throw FvError("the image holds more than " + std::to_string(kMaxEntries) +
                  " volumes, files and sections");
  }
  ++Entries;
}

} // namespace fv
