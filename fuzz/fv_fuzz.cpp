// Any bytes given to cpboot-fv as a firmware image: `list` gives a listing or an FvError (the
// tool's one error line), and so does `insert` of a fixed firmware file, the module's (built from
// its image as the firmware build does), with the apriori file extended when the input's size is
// odd. Both run on the input, then again on the input with the checksums of its volume headers and
// of their files resealed, when that changes it, so that mutations get past the checksums. An
// image that `insert` gives:
// - lists again (every volume, file and CRC-32 checksum holds);
// - holds the module in exactly one volume, where it was not before, its file sealed as valid;
// - has the module's image rebased to where that volume runs, as `insert` reported it: where the
//   other images that execute in place in that volume say it runs, or, with none, where the
//   volume lies when the image is mapped below 4 GiB.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "Checksum.h"
#include "FuzzSupport.h"
#include "FvWalk.h"
#include "ImageScan.h"
#include "Inserter.h"
#include "Layout.h"
#include "Lister.h"
#include "PeimFile.h"
#include "Sections.h"
#include "Volume.h"
#include "XipImage.h"

namespace {

using cpboot_fuzz::Finding;

const fv::Guid &ModuleName() {
  static const fv::Guid kName = fv::ParseGuid("E1B797E4-F836-4C0F-B35A-09B191A21324");
  return kName;
}

const fv::Bytes &ModuleFile() {
  static const fv::Bytes kFile = [] {
    std::ifstream in(cpboot_fuzz::ImagePath(), std::ios::binary);
    fv::Bytes image{std::istreambuf_iterator<char>(in), {}};
    try {
      return fv::BuildPeimFile({ModuleName(), image, false, {}, "CoprocessorBootPei", "1.0", 0});
    } catch (const fv::FvError &e) {
      Finding("no module file from " + cpboot_fuzz::ImagePath() + ": " + e.what());
    }
  }();
  return kFile;
}

bool IsXipType(std::uint8_t type) {
  return type == fv::kFileTypeSecurityCore || type == fv::kFileTypePeiCore ||
         type == fv::kFileTypePeim || type == fv::kFileTypeCombinedPeimDriver;
}

bool IsBudget(const std::string &what) {
  return what.find("in total") != std::string::npos ||
         what.find("volumes, files and sections") != std::string::npos;
}

// The number of files named ModuleName() in the volumes of Image.
unsigned CountModule(const std::vector<cpboot_fuzz::ReachedVolume> &volumes) {
  unsigned n = 0;
  for (const cpboot_fuzz::ReachedVolume &r : volumes) {
    fv::Budget run;
    for (const fv::FileEntry &f : fv::ReadVolume(r.bytes, run).files) {
      n += f.name == ModuleName() && f.type != fv::kFileTypePad ? 1 : 0;
    }
  }
  return n;
}

// The address where the volume runs by each image that executes in place in it: the address of
// the image's first byte less its offset in the volume.
struct VolumeBases {
  std::optional<std::uint64_t> module; // by the module's image
  std::uint64_t moduleRuns = 0;        // the address of the module image's first byte
  std::vector<std::uint64_t> others;   // by the other images
};

VolumeBases BasesOf(const fv::Bytes &fv) {
  VolumeBases bases;
  fv::Budget run;
  const fv::VolumeInfo v = fv::ReadVolume(fv, run);
  for (const fv::FileEntry &f : v.files) {
    if (!IsXipType(f.type)) {
      continue;
    }
    const bool module = f.name == ModuleName();
    if (module && fv::PlainState(f, v.erasePolarity) != fv::kFileStateValid) {
      Finding("the inserted file's state is not that of a valid file");
    }
    for (const fv::SectionEntry &s :
         fv::ReadSections(fv, f.offset + f.headerSize, f.offset + f.size, run)) {
      if (s.type != fv::kSectionPe32 && s.type != fv::kSectionTe) {
        continue;
      }
      const std::uint64_t at = s.offset + s.headerSize;
      fv::XipImageInfo info;
      try {
        info = fv::ReadXipImage(fv::Slice(fv, at, s.size - s.headerSize, "an image"),
                                s.type == fv::kSectionTe);
      } catch (const fv::FvError &) {
        if (module) {
          Finding("the inserted module's image no longer reads as one that executes in place");
        }
        continue;
      }
      const std::uint64_t base = info.imageBase - info.startToBase - at;
      if (module) {
        bases.module = base;
        bases.moduleRuns = info.imageBase - info.startToBase;
      } else {
        bases.others.push_back(base);
      }
    }
  }
  return bases;
}

void CheckInserted(const fv::Bytes &input, const fv::Bytes &out, const std::string &log) {
  std::ostringstream listing;
  try {
    fv::ListImage(out, listing);
  } catch (const fv::FvError &e) {
    if (!IsBudget(e.what())) {
      Finding(std::string("an image that insert wrote does not list again: ") + e.what());
    }
    return;
  }
  std::vector<cpboot_fuzz::ReachedVolume> before, after;
  try {
    before = cpboot_fuzz::ReachableVolumes(input);
    after = cpboot_fuzz::ReachableVolumes(out);
  } catch (const fv::FvError &e) {
    if (!IsBudget(e.what())) {
      Finding(std::string("the volumes of an image that insert accepted or wrote do not read: ") +
              e.what());
    }
    return;
  }
  if (CountModule(before) != 0) {
    return; // the input held the module somewhere already: which copy is new is not told
  }
  if (CountModule(after) != 1) {
    Finding("the written image holds the module " + std::to_string(CountModule(after)) +
            " times, not once");
  }
  for (const cpboot_fuzz::ReachedVolume &r : after) {
    const VolumeBases bases = BasesOf(r.bytes);
    if (!bases.module) {
      continue;
    }
    for (std::uint64_t other : bases.others) {
      if (other != *bases.module) {
        Finding("the module runs at " + fv::Hex(*bases.module) +
                " + its offset, the other images of its volume at " + fv::Hex(other));
      }
    }
    if (bases.others.empty() && bases.module != r.flash) {
      Finding("the module's volume runs at " + fv::Hex(*bases.module) +
              ", which is not where it lies in flash");
    }
    const std::string reported = "rebased " + fv::FormatGuid(ModuleName()) + " to run at ";
    const std::size_t p = log.find(reported);
    if (p == std::string::npos ||
        std::stoull(log.substr(p + reported.size()), nullptr, 16) != bases.moduleRuns) {
      Finding("insert did not report where the module runs (" + fv::Hex(bases.moduleRuns) + ")");
    }
    return;
  }
}

// The files of the volume at Offset (Length bytes) of Image resealed: each header and data
// checksum that a mutation broke set right, as far as the files' sizes keep within the volume.
void ResealFiles(fv::Bytes &image, std::uint64_t offset, std::uint64_t length,
                 std::uint64_t start) {
  const bool erase1 =
      (fv::Read32(image, offset + fv::kFvAttributes, "") & fv::kFvbErasePolarity) != 0;
  std::uint64_t p = fv::AlignUp(start, fv::kFileAlignment);
  while (p < length && length - p >= fv::kFileHeaderSize) {
    const std::uint64_t at = offset + p;
    bool empty = true;
    for (std::uint64_t i = 0; i < fv::kFileHeaderSize && empty; ++i) {
      empty = image[at + i] == fv::EraseByte(erase1);
    }
    if (empty) {
      return;
    }
    const std::uint8_t attributes = image[at + fv::kFileAttributes];
    std::uint64_t header = fv::kFileHeaderSize;
    std::uint64_t size = fv::Read24(image, at + fv::kFileSize, "");
    if ((attributes & fv::kFileAttribLargeFile) != 0) {
      if (length - p < fv::kFileHeader2Size) {
        return;
      }
      header = fv::kFileHeader2Size;
      size = fv::Read64(image, at + fv::kFileExtendedSize, "");
    }
    if (size < header || size > length - p) {
      return;
    }
    image[at + fv::kFileDataChecksum] =
        (attributes & fv::kFileAttribChecksum) != 0
            ? static_cast<std::uint8_t>(0x100 - fv::Sum8(image, at + header, size - header))
            : fv::kFileDataChecksumNone;
    image[at + fv::kFileHeaderChecksum] = fv::FileHeaderChecksum(image, at, header);
    p = fv::AlignUp(p + size, fv::kFileAlignment);
  }
}

// Image with the header checksum of each volume found in it, and the checksums of its files,
// resealed.
fv::Bytes Resealed(const fv::Bytes &input) {
  fv::Bytes image = input;
  std::vector<fv::VolumeSpan> spans;
  try {
    spans = fv::FindVolumes(image);
  } catch (const fv::FvError &) {
    return image;
  }
  for (const fv::VolumeSpan &s : spans) {
    const std::uint64_t headerLength = fv::Read16(image, s.offset + fv::kFvHeaderLength, "");
    if (headerLength > s.length || headerLength % 2 != 0) {
      continue;
    }
    fv::WriteLe(image, s.offset + fv::kFvChecksum, 2, 0);
    fv::WriteLe(image, s.offset + fv::kFvChecksum, 2,
                0x10000 - fv::Sum16(image, s.offset, headerLength));
    std::uint64_t start = headerLength;
    const std::uint64_t ext = fv::Read16(image, s.offset + fv::kFvExtHeaderOffset, "");
    if (ext != 0) {
      if (ext + 20 > s.length) {
        continue;
      }
      start = ext + fv::Read32(image, s.offset + ext + fv::kFvExtSize, "");
    }
    ResealFiles(image, s.offset, s.length, start);
  }
  return image;
}

void RunInsert(const fv::Bytes &input, bool apriori) {
  fv::InsertRequest request;
  request.files = {ModuleFile()};
  if (apriori) {
    request.apriori = {ModuleName()};
  }
  std::ostringstream log;
  fv::Bytes out;
  try {
    out = fv::InsertFiles(input, request, log);
  } catch (const fv::FvError &e) {
    const std::string what = e.what();
    if (what.empty()) {
      Finding("an FvError without a message from insert");
    }
    if (what.rfind(fv::kNotReadBack, 0) == 0) {
      Finding("insert made an image that does not read back: " + what);
    }
    return;
  }
  if (out.size() != input.size()) {
    Finding("insert changed the image's size");
  }
  CheckInserted(input, out, log.str());
}

void RunBoth(const fv::Bytes &input) {
  try {
    std::ostringstream listing;
    fv::ListImage(input, listing);
  } catch (const fv::FvError &e) {
    if (std::string(e.what()).empty()) {
      Finding("an FvError without a message from list");
    }
  } catch (const std::exception &e) {
    Finding(std::string("list threw something but an FvError: ") + e.what());
  }
  try {
    RunInsert(input, input.size() % 2 == 1);
  } catch (const std::exception &e) {
    Finding(std::string("insert threw something but an FvError: ") + e.what());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fv::Bytes input(data, data + size);
  (void)ModuleFile();
  RunBoth(input);
  const fv::Bytes sealed = Resealed(input);
  if (sealed != input) {
    RunBoth(sealed);
  }
  return 0;
}
