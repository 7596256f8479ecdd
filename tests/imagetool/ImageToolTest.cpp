// cpboot-image on crafted images: the compact PE32 image and the TE form, byte for byte against
// the same images built directly with compact headers (tests/harness/MinimalPe), and the images it
// refuses, with which message.
#include <gtest/gtest.h>

#include "CompactHeaders.h"
#include "TeImage.h"
#include "harness/MinimalPe.h"

namespace cpboot_test {
namespace {

constexpr uint32_t kReadOnly = 0x40000040; // initialized data, readable
constexpr uint32_t kData = 0xC0000040;     // initialized data, readable, writable

// A linker's image: lld-link's 512 bytes of headers with sixteen data directories, section and
// file alignment 32, .text with address words into .text and .data, .rdata and .data with one
// into .text each. Compacted, its four section headers end at 0x188, rounded to 0x1A0.
PeSpec LinkedSpec() {
  PeSpec s;
  s.imageBase = 0x01010000;
  s.sectionAlignment = s.fileAlignment = 32;
  s.headersSize = 0x200;
  s.sections.push_back({".text", std::vector<uint8_t>(64, 0xC3)});
  s.sections.push_back({".rdata", std::vector<uint8_t>(12, 0x55), kReadOnly});
  s.sections.push_back({".data", std::vector<uint8_t>(8, 0), kData});
  s.words = {{0, 4, 0, 0x20}, {0, 0x10, 2, 0}, {1, 0, 0, 8}, {2, 4, 0, 0}};
  return s;
}

// `linked` as cpboot-image pe must give it: the least headers (six data directories, the table's
// end rounded to the file alignment), no checksum.
PeSpec Compact(PeSpec linked) {
  linked.headersSize = 0;
  linked.directoryCount = 6;
  linked.checkSum = 0;
  return linked;
}

std::vector<uint8_t> CompactOf(const std::vector<uint8_t> &pe) {
  return imagetool::CompactHeaders(imagetool::ParsePe(pe));
}

TEST(ImageTool, CompactsCraftedImagesByteForByte) {
  PeSpec withCheckSum = LinkedSpec();
  withCheckSum.checkSum = 0xAB001234; // a linker's checksum; the compact image holds none

  // Three blocks as given (page 0, page 1, page 0 again): the rebuilt table has two, and the
  // section's VirtualSize follows it.
  PeSpec unsortedBlocks = LinkedSpec();
  unsortedBlocks.sections[0].data.resize(0x1000, 0xC3);
  unsortedBlocks.words = {{0, 0x10, 0, 0}, {0, 0xF00, 0, 0}, {0, 0x20, 0, 0}};
  PeSpec sortedBlocks = Compact(unsortedBlocks);
  sortedBlocks.words = {{0, 0x10, 0, 0}, {0, 0x20, 0, 0}, {0, 0xF00, 0, 0}};
  sortedBlocks.relocRawSize = 64; // the section keeps its 36 bytes rounded to 32

  PeSpec alignedTo1 = LinkedSpec();
  alignedTo1.sectionAlignment = alignedTo1.fileAlignment = 1;
  alignedTo1.sections[0].data.resize(13);
  alignedTo1.sections[1].data.resize(7);
  alignedTo1.words = {{0, 1, 1, 2}, {1, 3, 0, 0}};

  struct Case {
    const char *name;
    std::vector<uint8_t> linked;
    std::vector<uint8_t> expected;
  };
  const std::vector<Case> cases = {
      {"linked at 0x01010000", BuildPe(LinkedSpec()), BuildPe(Compact(LinkedSpec()))},
      {"a linker CheckSum with a non-zero top byte", BuildPe(withCheckSum),
       BuildPe(Compact(LinkedSpec()))},
      {".reloc VirtualSize when the rebuilt blocks shrink", BuildPe(unsortedBlocks),
       BuildPe(sortedBlocks)},
      {"section alignment 1", BuildPe(alignedTo1), BuildPe(Compact(alignedTo1))},
      {"compact already: unchanged", BuildPe(Compact(LinkedSpec())),
       BuildPe(Compact(LinkedSpec()))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(CompactOf(c.linked), c.expected);
    } catch (const imagetool::ImageError &e) {
      ADD_FAILURE() << "refused: " << e.what();
    }
  }
}

TEST(ImageTool, MakesTheTeFormByteForByte) {
  PeSpec alignedTo1 = Compact(LinkedSpec());
  alignedTo1.sectionAlignment = alignedTo1.fileAlignment = 1;
  for (const PeSpec &spec : {Compact(LinkedSpec()), alignedTo1}) {
    SCOPED_TRACE(spec.sectionAlignment);
    EXPECT_EQ(imagetool::MakeTe(imagetool::ParsePe(BuildPe(spec))), BuildTe(spec));
  }
}

TEST(ImageTool, RefusesWhatItCannotCompact) {
  PeSpec intoHeaders = LinkedSpec();
  intoHeaders.words.push_back({0, 0x30, kHeaderBytes, 0x10});

  // .text from RVA 0x200; the two words at RVA 0x1008 and 0x10C8 share one block of 12 bytes.
  // The headers shrink by 0xC0, which puts them in two pages: two blocks, 24 bytes, which would
  // run over what follows the table.
  PeSpec growing = LinkedSpec();
  growing.sections.resize(1);
  growing.sections[0].data.resize(0xF00, 0xC3);
  growing.words = {{0, 0xE08, 0, 0}, {0, 0xEC8, 0, 0}};

  PeSpec otherDirectory = LinkedSpec();
  struct Case {
    const char *name;
    std::vector<uint8_t> linked;
    const char *refusal;
  };
  std::vector<uint8_t> withExports = BuildPe(otherDirectory);
  withExports[0x58 + 96] = 0x20; // the export directory's RVA: in use
  std::vector<uint8_t> unalignedHeaders = BuildPe(LinkedSpec());
  unalignedHeaders[0x58 + 60] = 0xF0; // SizeOfHeaders 0x1F0: the sections would move by 0x50
  unalignedHeaders[0x58 + 61] = 0x01;
  // The first relocation entry made one for the first word of the relocation table.
  std::vector<uint8_t> inTable = BuildPe(LinkedSpec());
  const uint32_t table = SectionRva(LinkedSpec(), 3); // .reloc, at the same file offset
  inTable[table + 8] = static_cast<uint8_t>(table);
  inTable[table + 9] = static_cast<uint8_t>(0x30 | table >> 8);
  const std::vector<Case> cases = {
      {"a relocated word that points into the headers", BuildPe(intoHeaders),
       "a relocated word points outside the sections"},
      {"a rebuilt relocation table larger than the old one", BuildPe(growing),
       "take 24 bytes, more than the 12"},
      {"a data directory other than the base relocations", withExports,
       "data directory 0 is in use"},
      {"SizeOfHeaders not a multiple of the file alignment", unalignedHeaders,
       "SizeOfHeaders 0x1F0 is not a multiple of the file alignment 0x20"},
      {"a relocated word in the relocation table", inTable, "lies in the base relocation table"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CompactOf(c.linked);
      ADD_FAILURE() << "accepted";
    } catch (const imagetool::ImageError &e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
}

} // namespace
} // namespace cpboot_test
