// Crafted images with their expected bytes or refusals: how `insert` treats the GUID-defined
// sections around its target volume, pad files past 24 bits, the run budgets of `list` and
// `insert`, the listing's layout, the firmware files that `ffs` builds and the TE header after a
// rebase.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <tuple>

#include "Craft.h"
#include "Inserter.h"
#include "Layout.h"
#include "Lister.h"
#include "PeimFile.h"
#include "Sections.h"
#include "XipImage.h"

namespace {

using craft::Named;
using fv::Bytes;

const fv::Guid kTarget = Named(0x70); // the name of the volume that files are inserted into
const fv::Guid kInserted = Named(0x11);

std::string List(const Bytes &Image) {
  std::ostringstream Out;
  fv::ListImage(Image, Out);
  return Out.str();
}

// The message of the FvError that Run throws, or "" when it throws none.
std::string Refusal(const std::function<void()> &Run) {
  try {
    Run();
  } catch (const fv::FvError &E) {
    return E.what();
  }
  return "";
}

// A raw file named kInserted with the attributes given.
Bytes RawFile(std::uint8_t Attributes = 0) {
  return craft::File(kInserted, fv::kFileTypeRaw, Bytes(40, 0x5A), Attributes);
}

Bytes Insert(const Bytes &Image, const Bytes &File) {
  fv::InsertRequest Request;
  Request.files = {File};
  Request.volumeName = kTarget;
  Request.base = 0x100000;
  std::ostringstream Log;
  return fv::InsertFiles(Image, Request, Log);
}

// An image whose outer volume holds a volume-image file; in it, Wrap of a volume-image section
// that holds the (empty) target volume.
Bytes NestedImage(const std::function<Bytes(const Bytes &)> &Wrap) {
  Bytes Inner = craft::Volume({}, 0x400, kTarget);
  Bytes Sections = craft::Sections({fv::MakeSection(fv::kSectionVolumeImage, Inner)});
  Bytes File = craft::File(Named(0x44), fv::kFileTypeVolumeImage, Wrap(Sections));
  return craft::Volume({File}, 0x1000, Named(0x50));
}

struct GuidedCase {
  const char *Name;
  std::function<Bytes(const Bytes &)> Wrap;
  const char *InsertRefusal; // "" when the insert succeeds
  const char *Listed;        // a fragment of the listing of the image as crafted
};

TEST(CraftedImage, GuidDefinedSectionsAroundTheTargetVolume) {
  const fv::Guid Other = Named(0x33);
  const std::vector<GuidedCase> Cases = {
      {"plain", [&](const Bytes &D) { return craft::Guided(Other, 0, D); }, "",
       "33333333-3333-3333-3333-333333333333\n"},
      {"LZMA", [](const Bytes &D) { return craft::Lzma(D); }, "", " LZMA, unpacked 0x404"},
      {"CRC-32",
       [](const Bytes &D) {
         return craft::Guided(fv::kCrc32Section, fv::kGuidedAuthStatusValid, D, true);
       },
       "", "FC1BCDB0-7D31-49AA-936A-A4600D9DD083 CRC32\n"},
      {"sealed by an unknown kind",
       [&](const Bytes &D) { return craft::Guided(Other, fv::kGuidedAuthStatusValid, D); },
       "whose integrity data the tool cannot reseal", "(integrity data of an unknown kind)"},
      {"processing of an unknown kind",
       [&](const Bytes &D) { return craft::Guided(Other, fv::kGuidedProcessingRequired, D); },
       "needs processing of an unknown kind and was left closed",
       "(processing of an unknown kind required: not unpacked)\n"},
  };
  for (const GuidedCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const Bytes Image = NestedImage(C.Wrap);
    const std::string Listing = List(Image);
    EXPECT_NE(Listing.find(C.Listed), std::string::npos) << Listing;
    if (std::string(C.InsertRefusal).empty()) {
      Bytes Out;
      ASSERT_EQ(Refusal([&] { Out = Insert(Image, RawFile()); }), "");
      // Read back: every checksum and CRC holds, and the file is in the target volume.
      const std::string Again = List(Out);
      EXPECT_NE(Again.find("name 70707070-7070-7070-7070-707070707070 free"), std::string::npos);
      EXPECT_NE(Again.find("file 0x60 11111111-1111-1111-1111-111111111111 RAW"), std::string::npos)
          << Again;
    } else {
      EXPECT_NE(Refusal([&] { Insert(Image, RawFile()); }).find(C.InsertRefusal),
                std::string::npos);
      // Never read as plain sections: the volume inside stays unlisted.
      if (std::string(C.Name) == "processing of an unknown kind") {
        EXPECT_EQ(Listing.find("70707070"), std::string::npos) << Listing;
      }
    }
  }
}

// `list` and `insert` follow nested volumes and GUID-defined sections through one walker, to one
// depth: the target volume inside Levels GUID-defined sections and its volume-image section.
TEST(CraftedImage, ListAndInsertFollowNestingToTheSameDepth) {
  struct Case {
    const char *Name;
    unsigned Levels; // GUID-defined sections around the volume-image section
    bool Lzma;       // the innermost one an LZMA section, the others plain
    bool Refused;    // by both
  };
  const Case Cases[] = {
      {"eight levels, plain", 7, false, false},
      {"eight levels, LZMA inside", 7, true, false},
      {"nine levels, plain", 8, false, true},
      {"nine levels, LZMA inside", 8, true, true},
  };
  const char *Want = "sections nest deeper than 8 levels";
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const Bytes Image = NestedImage([&](const Bytes &D) {
      Bytes Wrapped = C.Lzma ? craft::Lzma(D) : craft::Guided(Named(0x33), 0, D);
      for (unsigned I = 1; I < C.Levels; ++I) {
        Wrapped = craft::Guided(Named(0x33), 0, craft::Sections({Wrapped}));
      }
      return Wrapped;
    });
    EXPECT_EQ(Refusal([&] { List(Image); }), C.Refused ? Want : "");
    EXPECT_EQ(Refusal([&] { Insert(Image, RawFile()); }), C.Refused ? Want : "");
  }
  // A GUID-defined section of an unknown kind is not opened, so it is no level deeper.
  const Bytes Closed = NestedImage([&](const Bytes &D) {
    Bytes Wrapped = craft::Guided(Named(0x33), fv::kGuidedProcessingRequired, D);
    for (unsigned I = 0; I < 8; ++I) {
      Wrapped = craft::Guided(Named(0x33), 0, craft::Sections({Wrapped}));
    }
    return Wrapped;
  });
  EXPECT_NE(List(Closed).find("(processing of an unknown kind required: not unpacked)"),
            std::string::npos);
  EXPECT_NE(Refusal([&] { Insert(Closed, RawFile()); }).find("was left closed"), std::string::npos);
}

TEST(CraftedImage, ACrc32SectionThatDoesNotMatchItsDataIsRefused) {
  Bytes Image = NestedImage([](const Bytes &D) {
    return craft::Guided(fv::kCrc32Section, fv::kGuidedAuthStatusValid, D, true);
  });
  // A byte of the inner volume's erased space, inside the CRC's reach; the file data checksum
  // does not cover it since the volume-image file has no checksum attribute.
  Image[0x60 + 24 + 28 + 4 + 0x300] ^= 1;
  EXPECT_NE(Refusal([&] { List(Image); }).find("does not match its data"), std::string::npos);
  EXPECT_NE(Refusal([&] { Insert(Image, RawFile()); }).find("does not match its data"),
            std::string::npos);
}

// An image that `list` refuses is refused by `insert` too, even where the insert itself would not
// look: here a file of the target volume whose GUID-defined section has its data outside itself.
TEST(CraftedImage, InsertRefusesWhatListRefusesAnywhereInTheImage) {
  Bytes Broken = craft::Guided(Named(0x33), 0, Bytes(8, 0));
  fv::WriteLe(Broken, fv::kSectionHeaderSize + fv::kGuidedDataOffset, 2, 0x100);
  const Bytes Image =
      craft::Volume({craft::File(Named(0x22), fv::kFileTypeFreeform, Broken)}, 0x1000, kTarget);
  const char *Want = "a GUID-defined section at 0x78 has its data outside itself";
  EXPECT_EQ(Refusal([&] { List(Image); }), Want);
  EXPECT_EQ(Refusal([&] { Insert(Image, RawFile()); }), Want) << "refused as input, before it";
}

// A file that needs 16 MiB data alignment, inserted where the gap before it is wider than a pad
// file's 24-bit size field: two pad files fill it.
TEST(CraftedImage, AGapPastTwentyFourBitsIsFilledWithSeveralPadFiles) {
  const std::uint64_t Used = 0x1000000 - 40; // the first free byte
  Bytes Filler = craft::File(Named(0x22), fv::kFileTypeRaw, Bytes(Used - 0x60 - 24, 0));
  Bytes Image = craft::Volume({Filler}, 0x2010000, kTarget, 24);
  const std::uint8_t Align16M = fv::FileAlignmentAttributes(0x1000000);
  ASSERT_EQ(Align16M, 0x3A);
  Bytes Out;
  ASSERT_EQ(Refusal([&] { Out = Insert(Image, RawFile(Align16M)); }), "");
  const std::string Again = List(Out);
  EXPECT_NE(Again.find("file 0xFFFFD8 FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF PAD (0xF0) size "
                       "0xFFFFF8\n  file 0x1FFFFD0 FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF PAD "
                       "(0xF0) size 0x18\n  file 0x1FFFFE8 11111111-1111-1111-1111-111111111111"),
            std::string::npos)
      << Again;
}

// An image that fans out into 2000 LZMA sections of 64 MiB each.
TEST(CraftedImage, LzmaSectionsThatFanOutSpendTheUnpackBudget) {
  const Bytes Big = craft::Lzma(fv::MakeSection(fv::kSectionRaw, Bytes((64u << 20) - 8, 0)));
  Bytes Many;
  for (unsigned I = 0; I < 2000; ++I) {
    fv::AppendSection(Many, Big);
  }
  const Bytes File = craft::File(Named(0x44), fv::kFileTypeFreeform, craft::Lzma(Many));
  const Bytes Image = craft::Volume({File}, fv::AlignUp(File.size() + 0x100, 0x1000), Named(0x50));
  EXPECT_LT(Image.size(), 64u << 10);
  const char *Want = "unpack to more than 0x10000000 bytes in total";
  EXPECT_NE(Refusal([&] { List(Image); }).find(Want), std::string::npos);
  EXPECT_NE(Refusal([&] { Insert(Image, RawFile()); }).find(Want), std::string::npos);
}

// 16 million empty sections inside one LZMA section.
TEST(CraftedImage, MillionsOfEmptySectionsSpendTheEntryBudget) {
  Bytes Empty(64u << 20);
  for (std::size_t I = 0; I < Empty.size(); I += 4) {
    Empty[I] = 4;
    Empty[I + 3] = fv::kSectionRaw;
  }
  const Bytes File = craft::File(Named(0x44), fv::kFileTypeFreeform, craft::Lzma(Empty));
  const Bytes Image = craft::Volume({File}, fv::AlignUp(File.size() + 0x100, 0x1000), Named(0x50));
  const char *Want = "holds more than 1000000 volumes, files and sections";
  EXPECT_NE(Refusal([&] { List(Image); }).find(Want), std::string::npos);
  EXPECT_NE(Refusal([&] { Insert(Image, RawFile()); }).find(Want), std::string::npos);
}

// The listing of a volume inside a volume: each level two spaces deeper, the apriori file's names
// decoded with the names of the files they point at.
TEST(CraftedImage, NestedVolumesAndTheAprioriFileAreListedByLevel) {
  Bytes Names;
  for (const fv::Guid &G : {Named(0x61), Named(0x99)}) {
    Names.insert(Names.end(), G.begin(), G.end());
  }
  const Bytes Apriori = craft::File(fv::kPeiAprioriFile, fv::kFileTypeFreeform,
                                    fv::MakeSection(fv::kSectionRaw, Names));
  const Bytes Named61 =
      craft::File(Named(0x61), fv::kFileTypeFreeform,
                  fv::MakeSection(fv::kSectionUserInterface, fv::Ucs2("Early Peim", "a name")));
  const Bytes Inner =
      craft::Volume({craft::File(Named(0x62), fv::kFileTypeRaw, Bytes(8, 1))}, 0x200, kTarget);
  const Bytes Outer = craft::Volume({Apriori, Named61,
                                     craft::File(Named(0x44), fv::kFileTypeVolumeImage,
                                                 fv::MakeSection(fv::kSectionVolumeImage, Inner))},
                                    0x1000, Named(0x50));
  EXPECT_EQ(List(Outer),
            "volume 0x0 size 0x1000 FFS2 name 50505050-5050-5050-5050-505050505050 free 0xD08\n"
            "  file 0x60 1B45CC0A-156A-428A-AF62-49864DA0E6E6 FREEFORM (0x02) size 0x3C\n"
            "    section 0x78 RAW (0x19) size 0x24\n"
            "      apriori 1 61616161-6161-6161-6161-616161616161 \"Early Peim\"\n"
            "      apriori 2 99999999-9999-9999-9999-999999999999 (no such file in this volume)\n"
            "  file 0xA0 61616161-6161-6161-6161-616161616161 FREEFORM (0x02) size 0x32 "
            "\"Early Peim\"\n"
            "    section 0xB8 USER_INTERFACE (0x15) size 0x1A \"Early Peim\"\n"
            "  file 0xD8 44444444-4444-4444-4444-444444444444 FIRMWARE_VOLUME_IMAGE (0x0B) size "
            "0x21C\n"
            "    section 0xF0 FIRMWARE_VOLUME_IMAGE (0x17) size 0x204\n"
            "      volume 0xF4 size 0x200 FFS2 name 70707070-7070-7070-7070-707070707070 free "
            "0x180\n"
            "        file 0x60 62626262-6262-6262-6262-626262626262 RAW (0x01) size 0x20\n");
}

TEST(CraftedImage, ABareFirmwareFileIsListedAsThatFile) {
  const Bytes File =
      craft::File(Named(0x61), fv::kFileTypeFreeform,
                  fv::MakeSection(fv::kSectionUserInterface, fv::Ucs2("Early Peim", "a name")));
  EXPECT_EQ(List(File),
            "file 0x0 61616161-6161-6161-6161-616161616161 FREEFORM (0x02) size 0x32 \"Early "
            "Peim\"\n"
            "  section 0x18 USER_INTERFACE (0x15) size 0x1A \"Early Peim\"\n");
}

// An image section lists where it runs when its file executes in place, else its image base; a
// TE image's first byte runs StrippedSize - 40 bytes above its image base.
TEST(CraftedImage, ImageSectionsListWhereTheyRun) {
  const Bytes Pe = craft::XipPe32(0x200, 0x10000);
  const Bytes Te = craft::PeToTe(Pe);
  const std::uint64_t Adjust = craft::SectionTable(Pe) - 40;
  const std::vector<std::tuple<std::uint8_t, std::uint8_t, const Bytes *, std::string>> Cases = {
      {fv::kFileTypePeim, fv::kSectionPe32, &Pe, " runs at 0x10000\n"},
      {fv::kFileTypePeim, fv::kSectionTe, &Te,
       " runs at " + fv::Hex(0x10000 + Adjust) + " (TE image base 0x10000)\n"},
      {fv::kFileTypeDriver, fv::kSectionPe32, &Pe, " image base 0x10000\n"},
      {fv::kFileTypeDriver, fv::kSectionTe, &Te, " image base 0x10000\n"},
  };
  for (const auto &[FileType, SectionType, Image, Want] : Cases) {
    const Bytes File = craft::File(Named(0x61), FileType, fv::MakeSection(SectionType, *Image));
    const std::string Listing = List(File);
    EXPECT_NE(Listing.find(Want), std::string::npos) << Listing;
  }
}

// Every data-alignment code of a firmware file's attributes, both ways.
TEST(CraftedImage, DataAlignmentCodes) {
  const std::vector<std::pair<std::uint64_t, std::uint8_t>> Codes = {
      {1, 0x00},       {16, 0x08},      {128, 0x10},     {512, 0x18},
      {1024, 0x20},    {4096, 0x28},    {32768, 0x30},   {65536, 0x38},
      {131072, 0x02},  {262144, 0x0A},  {524288, 0x12},  {1048576, 0x1A},
      {2097152, 0x22}, {4194304, 0x2A}, {8388608, 0x32}, {16777216, 0x3A},
  };
  for (const auto &[Alignment, Code] : Codes) {
    EXPECT_EQ(fv::FileAlignmentAttributes(Alignment), Code) << Alignment;
    EXPECT_EQ(fv::FileDataAlignment(Code), Alignment) << Alignment;
  }
  EXPECT_EQ(fv::FileAlignmentAttributes(200), 0x18) << "the next code up";
}

// `ffs` of an image aligned to 512 bytes: the file's attribute byte and the image's place.
TEST(CraftedImage, FirmwareFileOfAnImageAlignedTo512Bytes) {
  for (bool Te : {false, true}) {
    SCOPED_TRACE(Te ? "TE" : "PE32");
    const Bytes Pe = craft::XipPe32(0x200, 0x10000);
    fv::PeimFileParts Parts{Named(0x61), Te ? craft::PeToTe(Pe) : Pe, Te, {}, "x", "1", 0};
    const Bytes File = fv::BuildPeimFile(Parts);
    EXPECT_EQ(File[fv::kFileAttributes], 0x58) << "512-byte alignment (0x18) and a data checksum";
    fv::Budget Run;
    bool Found = false;
    for (const fv::SectionEntry &S :
         fv::ReadSections(File, fv::kFileHeaderSize, File.size(), Run)) {
      if (S.type == (Te ? fv::kSectionTe : fv::kSectionPe32)) {
        const fv::XipImageInfo Info = fv::ReadXipImage(Parts.image, Te);
        EXPECT_EQ((S.offset + S.headerSize - fv::kFileHeaderSize + Info.startToBase) % 0x200, 0u);
        Found = true;
      }
    }
    EXPECT_TRUE(Found);
  }
}

// A TE image rebased: the ImageBase field (8 bytes at 16) and the relocated word change, nothing
// else, the relocation directory right after ImageBase included.
TEST(CraftedImage, TeHeaderAfterARebaseByteForByte) {
  const Bytes Pe = craft::XipPe32(0x200, 0x10000);
  const Bytes Te = craft::PeToTe(Pe);
  const std::uint64_t Adjust = craft::SectionTable(Pe) - 40;
  const std::uint64_t Runs = 0x00820000 + Adjust; // the address of the TE image's first byte
  Bytes Rebased = Te;
  fv::RebaseXipImage(Rebased, true, Runs);
  Bytes Want = Te;
  fv::WriteLe(Want, 16, 8, 0x00820000);
  const std::uint64_t Word = craft::XipPe32Word(0x200) - Adjust;
  fv::WriteLe(Want, Word, 4, 0x00820000 + 0x200 + 8);
  EXPECT_EQ(Rebased, Want);
  EXPECT_EQ(fv::Read32(Rebased, 24, ""), 0x400u) << "the relocation directory's address";
  EXPECT_EQ(fv::Read32(Rebased, 28, ""), 12u) << "the relocation directory's size";
}

// The user-interface name: UTF-8 text in UCS-2, spaces kept; what UCS-2 cannot hold refused.
TEST(CraftedImage, UserInterfaceNames) {
  EXPECT_EQ(fv::Ucs2("Core Peim", "--ui"),
            (Bytes{'C', 0, 'o', 0, 'r', 0, 'e', 0, ' ', 0, 'P', 0, 'e', 0, 'i', 0, 'm', 0, 0, 0}));
  EXPECT_EQ(fv::Ucs2("P\xC3\xA9 \xE2\x82\xAC", "--ui"),
            (Bytes{'P', 0, 0xE9, 0, ' ', 0, 0xAC, 0x20, 0, 0}));
  const std::vector<std::pair<const char *, const char *>> Refused = {
      {"\xF0\x9F\x98\x80", "above U+FFFF"},  {"a\xFF", "not well-formed UTF-8"},
      {"\xC0\x80", "not well-formed UTF-8"}, {"\xED\xA0\x80", "not well-formed UTF-8"},
      {"\xE2\x82", "not well-formed UTF-8"}, {"a\tb", "control character"},
      {"\xC2\x85", "control character"},
  };
  for (const auto &[Text, Want] : Refused) {
    EXPECT_NE(Refusal([&, Text = Text] { fv::Ucs2(Text, "--ui"); }).find(Want), std::string::npos)
        << Want;
  }
  const Bytes Pe = craft::XipPe32(0x200, 0x10000);
  const Bytes File = fv::BuildPeimFile({Named(0x61), Pe, false, {}, "Core P\xC3\xA9im", "1", 0});
  const std::string Listing = List(File);
  EXPECT_NE(Listing.find("\"Core P\xC3\xA9im\"\n  section"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("USER_INTERFACE (0x15) size 0x18 \"Core P\xC3\xA9im\"\n"),
            std::string::npos)
      << Listing;
}

} // namespace
