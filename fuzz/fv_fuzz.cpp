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
  static const fv::Guid Name = fv::ParseGuid("E1B797E4-F836-4C0F-B35A-09B191A21324");
  return Name;
}

const fv::Bytes &ModuleFile() {
  static const fv::Bytes File = [] {
    std::ifstream In(cpboot_fuzz::ImagePath(), std::ios::binary);
    fv::Bytes Image{std::istreambuf_iterator<char>(In), {}};
    try {
      return fv::BuildPeimFile({ModuleName(), Image, false, {}, "CoprocessorBootPei", "1.0", 0});
    } catch (const fv::FvError &E) {
      Finding("no module file from " + cpboot_fuzz::ImagePath() + ": " + E.what());
    }
  }();
  return File;
}

bool IsXipType(std::uint8_t Type) {
  return Type == fv::kFileTypeSecurityCore || Type == fv::kFileTypePeiCore ||
         Type == fv::kFileTypePeim || Type == fv::kFileTypeCombinedPeimDriver;
}

bool IsBudget(const std::string &What) {
  return What.find("in total") != std::string::npos ||
         What.find("volumes, files and sections") != std::string::npos;
}

// The number of files named ModuleName() in the volumes of Image.
unsigned CountModule(const std::vector<cpboot_fuzz::ReachedVolume> &Volumes) {
  unsigned N = 0;
  for (const cpboot_fuzz::ReachedVolume &R : Volumes) {
    fv::Budget Run;
    for (const fv::FileEntry &F : fv::ReadVolume(R.Bytes, Run).Files) {
      N += F.Name == ModuleName() && F.Type != fv::kFileTypePad ? 1 : 0;
    }
  }
  return N;
}

// The address where the volume runs by each image that executes in place in it: the address of
// the image's first byte less its offset in the volume.
struct VolumeBases {
  std::optional<std::uint64_t> Module; // by the module's image
  std::uint64_t ModuleRuns = 0;        // the address of the module image's first byte
  std::vector<std::uint64_t> Others;   // by the other images
};

VolumeBases BasesOf(const fv::Bytes &Fv) {
  VolumeBases Bases;
  fv::Budget Run;
  const fv::VolumeInfo V = fv::ReadVolume(Fv, Run);
  for (const fv::FileEntry &F : V.Files) {
    if (!IsXipType(F.Type)) {
      continue;
    }
    const bool Module = F.Name == ModuleName();
    if (Module && fv::PlainState(F, V.ErasePolarity) != fv::kFileStateValid) {
      Finding("the inserted file's state is not that of a valid file");
    }
    for (const fv::SectionEntry &S :
         fv::ReadSections(Fv, F.Offset + F.HeaderSize, F.Offset + F.Size, Run)) {
      if (S.Type != fv::kSectionPe32 && S.Type != fv::kSectionTe) {
        continue;
      }
      const std::uint64_t At = S.Offset + S.HeaderSize;
      fv::XipImageInfo Info;
      try {
        Info = fv::ReadXipImage(fv::Slice(Fv, At, S.Size - S.HeaderSize, "an image"),
                                S.Type == fv::kSectionTe);
      } catch (const fv::FvError &) {
        if (Module) {
          Finding("the inserted module's image no longer reads as one that executes in place");
        }
        continue;
      }
      const std::uint64_t Base = Info.ImageBase - Info.StartToBase - At;
      if (Module) {
        Bases.Module = Base;
        Bases.ModuleRuns = Info.ImageBase - Info.StartToBase;
      } else {
        Bases.Others.push_back(Base);
      }
    }
  }
  return Bases;
}

void CheckInserted(const fv::Bytes &Input, const fv::Bytes &Out, const std::string &Log) {
  std::ostringstream Listing;
  try {
    fv::ListImage(Out, Listing);
  } catch (const fv::FvError &E) {
    if (!IsBudget(E.what())) {
      Finding(std::string("an image that insert wrote does not list again: ") + E.what());
    }
    return;
  }
  std::vector<cpboot_fuzz::ReachedVolume> Before, After;
  try {
    Before = cpboot_fuzz::ReachableVolumes(Input);
    After = cpboot_fuzz::ReachableVolumes(Out);
  } catch (const fv::FvError &E) {
    if (!IsBudget(E.what())) {
      Finding(std::string("the volumes of an image that insert accepted or wrote do not read: ") +
              E.what());
    }
    return;
  }
  if (CountModule(Before) != 0) {
    return; // the input held the module somewhere already: which copy is new is not told
  }
  if (CountModule(After) != 1) {
    Finding("the written image holds the module " + std::to_string(CountModule(After)) +
            " times, not once");
  }
  for (const cpboot_fuzz::ReachedVolume &R : After) {
    const VolumeBases Bases = BasesOf(R.Bytes);
    if (!Bases.Module) {
      continue;
    }
    for (std::uint64_t Other : Bases.Others) {
      if (Other != *Bases.Module) {
        Finding("the module runs at " + fv::Hex(*Bases.Module) +
                " + its offset, the other images of its volume at " + fv::Hex(Other));
      }
    }
    if (Bases.Others.empty() && Bases.Module != R.Flash) {
      Finding("the module's volume runs at " + fv::Hex(*Bases.Module) +
              ", which is not where it lies in flash");
    }
    const std::string Reported = "rebased " + fv::FormatGuid(ModuleName()) + " to run at ";
    const std::size_t P = Log.find(Reported);
    if (P == std::string::npos ||
        std::stoull(Log.substr(P + Reported.size()), nullptr, 16) != Bases.ModuleRuns) {
      Finding("insert did not report where the module runs (" + fv::Hex(Bases.ModuleRuns) + ")");
    }
    return;
  }
}

// The files of the volume at Offset (Length bytes) of Image resealed: each header and data
// checksum that a mutation broke set right, as far as the files' sizes keep within the volume.
void ResealFiles(fv::Bytes &Image, std::uint64_t Offset, std::uint64_t Length,
                 std::uint64_t Start) {
  const bool Erase1 =
      (fv::Read32(Image, Offset + fv::kFvAttributes, "") & fv::kFvbErasePolarity) != 0;
  std::uint64_t P = fv::AlignUp(Start, fv::kFileAlignment);
  while (P < Length && Length - P >= fv::kFileHeaderSize) {
    const std::uint64_t At = Offset + P;
    bool Empty = true;
    for (std::uint64_t I = 0; I < fv::kFileHeaderSize && Empty; ++I) {
      Empty = Image[At + I] == fv::EraseByte(Erase1);
    }
    if (Empty) {
      return;
    }
    const std::uint8_t Attributes = Image[At + fv::kFileAttributes];
    std::uint64_t Header = fv::kFileHeaderSize;
    std::uint64_t Size = fv::Read24(Image, At + fv::kFileSize, "");
    if ((Attributes & fv::kFileAttribLargeFile) != 0) {
      if (Length - P < fv::kFileHeader2Size) {
        return;
      }
      Header = fv::kFileHeader2Size;
      Size = fv::Read64(Image, At + fv::kFileExtendedSize, "");
    }
    if (Size < Header || Size > Length - P) {
      return;
    }
    Image[At + fv::kFileDataChecksum] =
        (Attributes & fv::kFileAttribChecksum) != 0
            ? static_cast<std::uint8_t>(0x100 - fv::Sum8(Image, At + Header, Size - Header))
            : fv::kFileDataChecksumNone;
    Image[At + fv::kFileHeaderChecksum] = fv::FileHeaderChecksum(Image, At, Header);
    P = fv::AlignUp(P + Size, fv::kFileAlignment);
  }
}

// Image with the header checksum of each volume found in it, and the checksums of its files,
// resealed.
fv::Bytes Resealed(const fv::Bytes &Input) {
  fv::Bytes Image = Input;
  std::vector<fv::VolumeSpan> Spans;
  try {
    Spans = fv::FindVolumes(Image);
  } catch (const fv::FvError &) {
    return Image;
  }
  for (const fv::VolumeSpan &S : Spans) {
    const std::uint64_t HeaderLength = fv::Read16(Image, S.Offset + fv::kFvHeaderLength, "");
    if (HeaderLength > S.Length || HeaderLength % 2 != 0) {
      continue;
    }
    fv::WriteLe(Image, S.Offset + fv::kFvChecksum, 2, 0);
    fv::WriteLe(Image, S.Offset + fv::kFvChecksum, 2,
                0x10000 - fv::Sum16(Image, S.Offset, HeaderLength));
    std::uint64_t Start = HeaderLength;
    const std::uint64_t Ext = fv::Read16(Image, S.Offset + fv::kFvExtHeaderOffset, "");
    if (Ext != 0) {
      if (Ext + 20 > S.Length) {
        continue;
      }
      Start = Ext + fv::Read32(Image, S.Offset + Ext + fv::kFvExtSize, "");
    }
    ResealFiles(Image, S.Offset, S.Length, Start);
  }
  return Image;
}

void RunInsert(const fv::Bytes &Input, bool Apriori) {
  fv::InsertRequest Request;
  Request.Files = {ModuleFile()};
  if (Apriori) {
    Request.Apriori = {ModuleName()};
  }
  std::ostringstream Log;
  fv::Bytes Out;
  try {
    Out = fv::InsertFiles(Input, Request, Log);
  } catch (const fv::FvError &E) {
    const std::string What = E.what();
    if (What.empty()) {
      Finding("an FvError without a message from insert");
    }
    if (What.rfind(fv::kNotReadBack, 0) == 0) {
      Finding("insert made an image that does not read back: " + What);
    }
    return;
  }
  if (Out.size() != Input.size()) {
    Finding("insert changed the image's size");
  }
  CheckInserted(Input, Out, Log.str());
}

void RunBoth(const fv::Bytes &Input) {
  try {
    std::ostringstream Listing;
    fv::ListImage(Input, Listing);
  } catch (const fv::FvError &E) {
    if (std::string(E.what()).empty()) {
      Finding("an FvError without a message from list");
    }
  } catch (const std::exception &E) {
    Finding(std::string("list threw something but an FvError: ") + E.what());
  }
  try {
    RunInsert(Input, Input.size() % 2 == 1);
  } catch (const std::exception &E) {
    Finding(std::string("insert threw something but an FvError: ") + E.what());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const fv::Bytes Input(Data, Data + Size);
  (void)ModuleFile();
  RunBoth(Input);
  const fv::Bytes Sealed = Resealed(Input);
  if (Sealed != Input) {
    RunBoth(Sealed);
  }
  return 0;
}
