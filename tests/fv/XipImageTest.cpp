// The TE path of cpboot-fv against its PE32 path: a TE image made from the module's PE32 image,
// rebased to run with the same image base, must hold exactly the bytes of the rebased PE32 image
// from the section table on; and the firmware file built from it keeps the image's sections
// aligned. The PE32 path itself is proven by the QEMU boot, where OVMF runs the rebased module in
// place.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Craft.h"
#include "Layout.h"
#include "PeimFile.h"
#include "Sections.h"
#include "XipImage.h"

namespace {

fv::Bytes ModuleImage() {
  std::ifstream in(CPBOOT_IMAGE_PATH, std::ios::binary);
  return fv::Bytes(std::istreambuf_iterator<char>(in), {});
}

using craft::PeToTe;
using craft::SectionTable;

TEST(XipImage, TeAndPe32RebasedToOneImageBaseHoldTheSameBytes) {
  const fv::Bytes pe = ModuleImage();
  ASSERT_GT(pe.size(), 1024u);
  const fv::Bytes te = PeToTe(pe);
  const std::uint64_t stripped = SectionTable(pe);
  for (std::uint64_t base : {0x820000ull, 0xFFF81000ull}) {
    fv::Bytes rebasedPe = pe;
    fv::RebaseXipImage(rebasedPe, false, base);
    fv::Bytes rebasedTe = te;
    fv::RebaseXipImage(rebasedTe, true, base + stripped - 40);
    EXPECT_EQ(fv::ReadXipImage(rebasedPe, false).imageBase, base);
    EXPECT_EQ(fv::ReadXipImage(rebasedTe, true).imageBase, base);
    EXPECT_TRUE(std::equal(rebasedTe.begin() + 40, rebasedTe.end(),
                           rebasedPe.begin() + static_cast<std::ptrdiff_t>(stripped)))
        << "base " << fv::Hex(base);
  }
  fv::Bytes a = pe, b = pe;
  fv::RebaseXipImage(a, false, 0x820000);
  fv::RebaseXipImage(b, false, 0x821000);
  EXPECT_NE(a, b) << "the image has relocations, so two bases differ beyond the header";
  fv::RebaseXipImage(b, false, 0x820000);
  EXPECT_EQ(a, b) << "rebasing back gives the same image";
}

TEST(XipImage, FirmwareFilesKeepTheImageSectionsAligned) {
  const fv::Bytes pe = ModuleImage();
  for (bool te : {false, true}) {
    fv::PeimFileParts parts{fv::Guid{}, te ? PeToTe(pe) : pe, te, {}, "x", "1", 0};
    fv::Bytes file = fv::BuildPeimFile(parts);
    fv::XipImageInfo info = fv::ReadXipImage(parts.image, te);
    ASSERT_EQ(info.alignment, 32u);
    ASSERT_GE(fv::FileDataAlignment(file[fv::kFileAttributes]), info.alignment);
    bool found = false;
    fv::Budget run;
    for (const fv::SectionEntry &s :
         fv::ReadSections(file, fv::kFileHeaderSize, file.size(), run)) {
      if (s.type == (te ? fv::kSectionTe : fv::kSectionPe32)) {
        // The file's data starts at a multiple of its alignment; the image's base must too.
        std::uint64_t start = s.offset + s.headerSize - fv::kFileHeaderSize;
        EXPECT_EQ((start + info.startToBase) % info.alignment, 0u) << (te ? "TE" : "PE32");
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
}

} // namespace
