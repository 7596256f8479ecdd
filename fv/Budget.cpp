// The budgets of one run.
#include "Budget.h"

#include <string>

#include "Bytes.h"

namespace fv {

void Budget::takeUnpacked(std::uint64_t bytes) {
  if (bytes > kMaxTotalUnpacked - unpacked_) {
    throw FvError("the LZMA sections of the image unpack to more than " + Hex(kMaxTotalUnpacked) +
                  " bytes in total");
  }
  unpacked_ += bytes;
}

void Budget::takeEntry() {
  if (entries_ == kMaxEntries) {
    throw FvError("the image holds more than " + std::to_string(kMaxEntries) +
                  " volumes, files and sections");
  }
  ++entries_;
}

} // namespace fv
