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

std::string List(const Bytes &image) {
  std::ostringstream out;
  fv::ListImage(image, out);
  return out.str();
}

// The message of the FvError that Run throws, or "" when it throws none.
std::string Refusal(const std::function<void()> &run) {
  try {
    run();
  } catch (const fv::FvError &e) {
    return e.what();
  }
  return "";
}

// A raw file named kInserted with the attributes given.
Bytes RawFile(std::uint8_t attributes = 0) {
  return craft::File(kInserted, fv::kFileTypeRaw, Bytes(40, 0x5A), attributes);
}

Bytes Insert(const Bytes &image, const Bytes &file) {
  fv::InsertRequest request;
  request.files = {file};
  request.volumeName = kTarget;
  request.base = 0x100000;
  std::ostringstream log;
  return fv::InsertFiles(image, request, log);
}

// An image whose outer volume holds a volume-image file; in it, Wrap of a volume-image section
// that holds the (empty) target volume.
Bytes NestedImage(const std::function<Bytes(const Bytes &)> &wrap) {
  Bytes inner = craft::Volume({}, 0x400, kTarget);
  Bytes sections = craft::Sections({fv::MakeSection(fv::kSectionVolumeImage, inner)});
  Bytes file = craft::File(Named(0x44), fv::kFileTypeVolumeImage, wrap(sections));
  return craft::Volume({file}, 0x1000, Named(0x50));
}

struct GuidedCase {
  const char *name;
  std::function<Bytes(const Bytes &)> wrap;
  const char *insertRefusal; // "" when the insert succeeds
  const char *listed;        // a fragment of the listing of the image as crafted
};

TEST(CraftedImage, GuidDefinedSectionsAroundTheTargetVolume) {
  const fv::Guid other = Named(0x33);
  const std::vector<GuidedCase> cases = {
      {"plain", [&](const Bytes &d) { return craft::Guided(other, 0, d); }, "",
       "33333333-3333-3333-3333-333333333333\n"},
      {"LZMA", [](const Bytes &d) { return craft::Lzma(d); }, "", " LZMA, unpacked 0x404"},
      {"CRC-32",
       [](const Bytes &d) {
         return craft::Guided(fv::kCrc32Section, fv::kGuidedAuthStatusValid, d, true);
       },
       "", "FC1BCDB0-7D31-49AA-936A-A4600D9DD083 CRC32\n"},
      {"sealed by an unknown kind",
       [&](const Bytes &d) { return craft::Guided(other, fv::kGuidedAuthStatusValid, d); },
       "whose integrity data the tool cannot reseal", "(integrity data of an unknown kind)"},
      {"processing of an unknown kind",
       [&](const Bytes &d) { return craft::Guided(other, fv::kGuidedProcessingRequired, d); },
       "needs processing of an unknown kind and was left closed",
       "(processing of an unknown kind required: not unpacked)\n"},
  };
  for (const GuidedCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = NestedImage(c.wrap);
    const std::string listing = List(image);
    EXPECT_NE(listing.find(c.listed), std::string::npos) << listing;
    if (std::string(c.insertRefusal).empty()) {
      Bytes out;
      ASSERT_EQ(Refusal([&] { out = Insert(image, RawFile()); }), "");
      // Read back: every checksum and CRC holds, and the file is in the target volume.
      const std::string again = List(out);
      EXPECT_NE(again.find("name 70707070-7070-7070-7070-707070707070 free"), std::string::npos);
      EXPECT_NE(again.find("file 0x60 11111111-1111-1111-1111-111111111111 RAW"), std::string::npos)
          << again;
    } else {
      EXPECT_NE(Refusal([&] { Insert(image, RawFile()); }).find(c.insertRefusal),
                std::string::npos);
      // Never read as plain sections: the volume inside stays unlisted.
      if (std::string(c.name) == "processing of an unknown kind") {
        EXPECT_EQ(listing.find("70707070"), std::string::npos) << listing;
      }
    }
  }
}

// `list` and `insert` follow nested volumes and GUID-defined sections through one walker, to one
// depth: the target volume inside Levels GUID-defined sections and its volume-image section.
TEST(CraftedImage, ListAndInsertFollowNestingToTheSameDepth) {
  struct Case {
    const char *name;
    unsigned levels; // GUID-defined sections around the volume-image section
    bool lzma;       // the innermost one an LZMA section, the others plain
    bool refused;    // by both
  };
  const Case cases[] = {
      {"eight levels, plain", 7, false, false},
      {"eight levels, LZMA inside", 7, true, false},
      {"nine levels, plain", 8, false, true},
      {"nine levels, LZMA inside", 8, true, true},
  };
  const char *want = "sections nest deeper than 8 levels";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = NestedImage([&](const Bytes &d) {
      Bytes wrapped = c.lzma ? craft::Lzma(d) : craft::Guided(Named(0x33), 0, d);
      for (unsigned i = 1; i < c.levels; ++i) {
        wrapped = craft::Guided(Named(0x33), 0, craft::Sections({wrapped}));
      }
      return wrapped;
    });
    EXPECT_EQ(Refusal([&] { List(image); }), c.refused ? want : "");
    EXPECT_EQ(Refusal([&] { Insert(image, RawFile()); }), c.refused ? want : "");
  }
  // A GUID-defined section of an unknown kind is not opened, so it is no level deeper.
  const Bytes closed = NestedImage([&](const Bytes &d) {
    Bytes wrapped = craft::Guided(Named(0x33), fv::kGuidedProcessingRequired, d);
    for (unsigned i = 0; i < 8; ++i) {
      wrapped = craft::Guided(Named(0x33), 0, craft::Sections({wrapped}));
    }
    return wrapped;
  });
  EXPECT_NE(List(closed).find("(processing of an unknown kind required: not unpacked)"),
            std::string::npos);
  EXPECT_NE(Refusal([&] { Insert(closed, RawFile()); }).find("was left closed"), std::string::npos);
}

TEST(CraftedImage, ACrc32SectionThatDoesNotMatchItsDataIsRefused) {
  Bytes image = NestedImage([](const Bytes &d) {
    return craft::Guided(fv::kCrc32Section, fv::kGuidedAuthStatusValid, d, true);
  });
  // A byte of the inner volume's erased space, inside the CRC's reach; the file data checksum
  // does not cover it since the volume-image file has no checksum attribute.
  image[0x60 + 24 + 28 + 4 + 0x300] ^= 1;
  EXPECT_NE(Refusal([&] { List(image); }).find("does not match its data"), std::string::npos);
  EXPECT_NE(Refusal([&] { Insert(image, RawFile()); }).find("does not match its data"),
            std::string::npos);
}

// An image that `list` refuses is refused by `insert` too, even where the insert itself would not
// look: here a file of the target volume whose GUID-defined section has its data outside itself.
TEST(CraftedImage, InsertRefusesWhatListRefusesAnywhereInTheImage) {
  Bytes broken = craft::Guided(Named(0x33), 0, Bytes(8, 0));
  fv::WriteLe(broken, fv::kSectionHeaderSize + fv::kGuidedDataOffset, 2, 0x100);
  const Bytes image =
      craft::Volume({craft::File(Named(0x22), fv::kFileTypeFreeform, broken)}, 0x1000, kTarget);
  const char *want = "a GUID-defined section at 0x78 has its data outside itself";
  EXPECT_EQ(Refusal([&] { List(image); }), want);
  EXPECT_EQ(Refusal([&] { Insert(image, RawFile()); }), want) << "refused as input, before it";
}

// A file that needs 16 MiB data alignment, inserted where the gap before it is wider than a pad
// file's 24-bit size field: two pad files fill it.
TEST(CraftedImage, AGapPastTwentyFourBitsIsFilledWithSeveralPadFiles) {
  const std::uint64_t used = 0x1000000 - 40; // the first free byte
  Bytes filler = craft::File(Named(0x22), fv::kFileTypeRaw, Bytes(used - 0x60 - 24, 0));
  Bytes image = craft::Volume({filler}, 0x2010000, kTarget, 24);
  const std::uint8_t align16M = fv::FileAlignmentAttributes(0x1000000);
  ASSERT_EQ(align16M, 0x3A);
  Bytes out;
  ASSERT_EQ(Refusal([&] { out = Insert(image, RawFile(align16M)); }), "");
  const std::string again = List(out);
  EXPECT_NE(again.find("file 0xFFFFD8 FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF PAD (0xF0) size "
                       "0xFFFFF8\n  file 0x1FFFFD0 FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF PAD "
                       "(0xF0) size 0x18\n  file 0x1FFFFE8 11111111-1111-1111-1111-111111111111"),
            std::string::npos)
      << again;
}

// An image that fans out into 2000 LZMA sections of 64 MiB each.
TEST(CraftedImage, LzmaSectionsThatFanOutSpendTheUnpackBudget) {
  const Bytes big = craft::Lzma(fv::MakeSection(fv::kSectionRaw, Bytes((64u << 20) - 8, 0)));
  Bytes many;
  for (unsigned i = 0; i < 2000; ++i) {
    fv::AppendSection(many, big);
  }
  const Bytes file = craft::File(Named(0x44), fv::kFileTypeFreeform, craft::Lzma(many));
  const Bytes image = craft::Volume({file}, fv::AlignUp(file.size() + 0x100, 0x1000), Named(0x50));
  EXPECT_LT(image.size(), 64u << 10);
  const char *want = "unpack to more than 0x10000000 bytes in total";
  EXPECT_NE(Refusal([&] { List(image); }).find(want), std::string::npos);
  EXPECT_NE(Refusal([&] { Insert(image, RawFile()); }).find(want), std::string::npos);
}

// 16 million empty sections inside one LZMA section.
TEST(CraftedImage, MillionsOfEmptySectionsSpendTheEntryBudget) {
  Bytes empty(64u << 20);
  for (std::size_t i = 0; i < empty.size(); i += 4) {
    empty[i] = 4;
    empty[i + 3] = fv::kSectionRaw;
  }
  const Bytes file = craft::File(Named(0x44), fv::kFileTypeFreeform, craft::Lzma(empty));
  const Bytes image = craft::Volume({file}, fv::AlignUp(file.size() + 0x100, 0x1000), Named(0x50));
  const char *want = "holds more than 1000000 volumes, files and sections";
  EXPECT_NE(Refusal([&] { List(image); }).find(want), std::string::npos);
  EXPECT_NE(Refusal([&] { Insert(image, RawFile()); }).find(want), std::string::npos);
}

// The listing of a volume inside a volume: each level two spaces deeper, the apriori file's names
// decoded with the names of the files they point at.
TEST(CraftedImage, NestedVolumesAndTheAprioriFileAreListedByLevel) {
  Bytes names;
  for (const fv::Guid &g : {Named(0x61), Named(0x99)}) {
    names.insert(names.end(), g.begin(), g.end());
  }
  const Bytes apriori = craft::File(fv::kPeiAprioriFile, fv::kFileTypeFreeform,
                                    fv::MakeSection(fv::kSectionRaw, names));
  const Bytes named61 =
      craft::File(Named(0x61), fv::kFileTypeFreeform,
                  fv::MakeSection(fv::kSectionUserInterface, fv::Ucs2("Early Peim", "a name")));
  const Bytes inner =
      craft::Volume({craft::File(Named(0x62), fv::kFileTypeRaw, Bytes(8, 1))}, 0x200, kTarget);
  const Bytes outer = craft::Volume({apriori, named61,
                                     craft::File(Named(0x44), fv::kFileTypeVolumeImage,
                                                 fv::MakeSection(fv::kSectionVolumeImage, inner))},
                                    0x1000, Named(0x50));
  EXPECT_EQ(List(outer),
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
  const Bytes file =
      craft::File(Named(0x61), fv::kFileTypeFreeform,
                  fv::MakeSection(fv::kSectionUserInterface, fv::Ucs2("Early Peim", "a name")));
  EXPECT_EQ(List(file),
            "file 0x0 61616161-6161-6161-6161-616161616161 FREEFORM (0x02) size 0x32 \"Early "
            "Peim\"\n"
            "  section 0x18 USER_INTERFACE (0x15) size 0x1A \"Early Peim\"\n");
}

// An image section lists where it runs when its file executes in place, else its image base; a
// TE image's first byte runs StrippedSize - 40 bytes above its image base.
TEST(CraftedImage, ImageSectionsListWhereTheyRun) {
  const Bytes pe = craft::XipPe32(0x200, 0x10000);
  const Bytes te = craft::PeToTe(pe);
  const std::uint64_t adjust = craft::SectionTable(pe) - 40;
  const std::vector<std::tuple<std::uint8_t, std::uint8_t, const Bytes *, std::string>> cases = {
      {fv::kFileTypePeim, fv::kSectionPe32, &pe, " runs at 0x10000\n"},
      {fv::kFileTypePeim, fv::kSectionTe, &te,
       " runs at " + fv::Hex(0x10000 + adjust) + " (TE image base 0x10000)\n"},
      {fv::kFileTypeDriver, fv::kSectionPe32, &pe, " image base 0x10000\n"},
      {fv::kFileTypeDriver, fv::kSectionTe, &te, " image base 0x10000\n"},
  };
  for (const auto &[FileType, SectionType, Image, Want] : cases) {
    const Bytes file = craft::File(Named(0x61), FileType, fv::MakeSection(SectionType, *Image));
    const std::string listing = List(file);
    EXPECT_NE(listing.find(Want), std::string::npos) << listing;
  }
}

// Every data-alignment code of a firmware file's attributes, both ways.
TEST(CraftedImage, DataAlignmentCodes) {
  const std::vector<std::pair<std::uint64_t, std::uint8_t>> codes = {
      {1, 0x00},       {16, 0x08},      {128, 0x10},     {512, 0x18},
      {1024, 0x20},    {4096, 0x28},    {32768, 0x30},   {65536, 0x38},
      {131072, 0x02},  {262144, 0x0A},  {524288, 0x12},  {1048576, 0x1A},
      {2097152, 0x22}, {4194304, 0x2A}, {8388608, 0x32}, {16777216, 0x3A},
  };
  for (const auto &[Alignment, Code] : codes) {
    EXPECT_EQ(fv::FileAlignmentAttributes(Alignment), Code) << Alignment;
    EXPECT_EQ(fv::FileDataAlignment(Code), Alignment) << Alignment;
  }
  EXPECT_EQ(fv::FileAlignmentAttributes(200), 0x18) << "the next code up";
}

// `ffs` of an image aligned to 512 bytes: the file's attribute byte and the image's place.
TEST(CraftedImage, FirmwareFileOfAnImageAlignedTo512Bytes) {
  for (bool te : {false, true}) {
    SCOPED_TRACE(te ? "TE" : "PE32");
    const Bytes pe = craft::XipPe32(0x200, 0x10000);
    fv::PeimFileParts parts{Named(0x61), te ? craft::PeToTe(pe) : pe, te, {}, "x", "1", 0};
    const Bytes file = fv::BuildPeimFile(parts);
    EXPECT_EQ(file[fv::kFileAttributes], 0x58) << "512-byte alignment (0x18) and a data checksum";
    fv::Budget run;
    bool found = false;
    for (const fv::SectionEntry &s :
         fv::ReadSections(file, fv::kFileHeaderSize, file.size(), run)) {
      if (s.type == (te ? fv::kSectionTe : fv::kSectionPe32)) {
        const fv::XipImageInfo info = fv::ReadXipImage(parts.image, te);
        EXPECT_EQ((s.offset + s.headerSize - fv::kFileHeaderSize + info.startToBase) % 0x200, 0u);
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
}

// A TE image rebased: the ImageBase field (8 bytes at 16) and the relocated word change, nothing
// else, the relocation directory right after ImageBase included.
TEST(CraftedImage, TeHeaderAfterARebaseByteForByte) {
  const Bytes pe = craft::XipPe32(0x200, 0x10000);
  const Bytes te = craft::PeToTe(pe);
  const std::uint64_t adjust = craft::SectionTable(pe) - 40;
  const std::uint64_t runs = 0x00820000 + adjust; // the address of the TE image's first byte
  Bytes rebased = te;
  fv::RebaseXipImage(rebased, true, runs);
  Bytes want = te;
  fv::WriteLe(want, 16, 8, 0x00820000);
  const std::uint64_t word = craft::XipPe32Word(0x200) - adjust;
  fv::WriteLe(want, word, 4, 0x00820000 + 0x200 + 8);
  EXPECT_EQ(rebased, want);
  EXPECT_EQ(fv::Read32(rebased, 24, ""), 0x400u) << "the relocation directory's address";
  EXPECT_EQ(fv::Read32(rebased, 28, ""), 12u) << "the relocation directory's size";
}

// The user-interface name: UTF-8 text in UCS-2, spaces kept; what UCS-2 cannot hold refused.
TEST(CraftedImage, UserInterfaceNames) {
  EXPECT_EQ(fv::Ucs2("Core Peim", "--ui"),
            (Bytes{'C', 0, 'o', 0, 'r', 0, 'e', 0, ' ', 0, 'P', 0, 'e', 0, 'i', 0, 'm', 0, 0, 0}));
  EXPECT_EQ(fv::Ucs2("P\xC3\xA9 \xE2\x82\xAC", "--ui"),
            (Bytes{'P', 0, 0xE9, 0, ' ', 0, 0xAC, 0x20, 0, 0}));
  const std::vector<std::pair<const char *, const char *>> refused = {
      {"\xF0\x9F\x98\x80", "above U+FFFF"},  {"a\xFF", "not well-formed UTF-8"},
      {"\xC0\x80", "not well-formed UTF-8"}, {"\xED\xA0\x80", "not well-formed UTF-8"},
      {"\xE2\x82", "not well-formed UTF-8"}, {"a\tb", "control character"},
      {"\xC2\x85", "control character"},
  };
  for (const auto &[Text, Want] : refused) {
    EXPECT_NE(Refusal([&, Text = Text] { fv::Ucs2(Text, "--ui"); }).find(Want), std::string::npos)
        << Want;
  }
  const Bytes pe = craft::XipPe32(0x200, 0x10000);
  const Bytes file = fv::BuildPeimFile({Named(0x61), pe, false, {}, "Core P\xC3\xA9im", "1", 0});
  const std::string listing = List(file);
  EXPECT_NE(listing.find("\"Core P\xC3\xA9im\"\n  section"), std::string::npos) << listing;
  EXPECT_NE(listing.find("USER_INTERFACE (0x15) size 0x18 \"Core P\xC3\xA9im\"\n"),
            std::string::npos)
      << listing;
}

} // namespace
