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
  std::ifstream In(CPBOOT_IMAGE_PATH, std::ios::binary);
  return fv::Bytes(std::istreambuf_iterator<char>(In), {});
}

using craft::PeToTe;
using craft::SectionTable;

TEST(XipImage, TeAndPe32RebasedToOneImageBaseHoldTheSameBytes) {
  const fv::Bytes Pe = ModuleImage();
  ASSERT_GT(Pe.size(), 1024u);
  const fv::Bytes Te = PeToTe(Pe);
  const std::uint64_t Stripped = SectionTable(Pe);
  for (std::uint64_t Base : {0x820000ull, 0xFFF81000ull}) {
    fv::Bytes RebasedPe = Pe;
    fv::RebaseXipImage(RebasedPe, false, Base);
    fv::Bytes RebasedTe = Te;
    fv::RebaseXipImage(RebasedTe, true, Base + Stripped - 40);
    EXPECT_EQ(fv::ReadXipImage(RebasedPe, false).imageBase, Base);
    EXPECT_EQ(fv::ReadXipImage(RebasedTe, true).imageBase, Base);
    EXPECT_TRUE(std::equal(RebasedTe.begin() + 40, RebasedTe.end(),
                           RebasedPe.begin() + static_cast<std::ptrdiff_t>(Stripped)))
        << "base " << fv::Hex(Base);
  }
  fv::Bytes A = Pe, B = Pe;
  fv::RebaseXipImage(A, false, 0x820000);
  fv::RebaseXipImage(B, false, 0x821000);
  EXPECT_NE(A, B) << "the image has relocations, so two bases differ beyond the header";
  fv::RebaseXipImage(B, false, 0x820000);
  EXPECT_EQ(A, B) << "rebasing back gives the same image";
}

TEST(XipImage, FirmwareFilesKeepTheImageSectionsAligned) {
  const fv::Bytes Pe = ModuleImage();
  for (bool Te : {false, true}) {
    fv::PeimFileParts Parts{fv::Guid{}, Te ? PeToTe(Pe) : Pe, Te, {}, "x", "1", 0};
    fv::Bytes File = fv::BuildPeimFile(Parts);
    fv::XipImageInfo Info = fv::ReadXipImage(Parts.image, Te);
    ASSERT_EQ(Info.alignment, 32u);
    ASSERT_GE(fv::FileDataAlignment(File[fv::kFileAttributes]), Info.alignment);
    bool Found = false;
    fv::Budget Run;
    for (const fv::SectionEntry &S :
         fv::ReadSections(File, fv::kFileHeaderSize, File.size(), Run)) {
      if (S.type == (Te ? fv::kSectionTe : fv::kSectionPe32)) {
        // The file's data starts at a multiple of its alignment; the image's base must too.
        std::uint64_t Start = S.offset + S.headerSize - fv::kFileHeaderSize;
        EXPECT_EQ((Start + Info.startToBase) % Info.alignment, 0u) << (Te ? "TE" : "PE32");
        Found = true;
      }
    }
    EXPECT_TRUE(Found);
  }
}

} // namespace
