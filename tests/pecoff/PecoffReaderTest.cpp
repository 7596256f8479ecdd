// The PE32/TE reader of pecoff/ on crafted images: what it accepts, with the fields it reads, and
// what it refuses, with which message.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "harness/MinimalPe.h"
#include "pecoff/ImageError.h"
#include "pecoff/ImageHeaders.h"
#include "pecoff/PeLayout.h"
#include "pecoff/Relocations.h"

namespace cpboot_test {
namespace {

using namespace pecoff;

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  ASSERT_LE(at + 4, b.size());
  std::memcpy(&b[at], &v, 4);
}

// An image that executes in place at 0xFFF00000: .text of 4 KiB with two address words 4 bytes
// apart (at +4 and +8) and one in the upper half of its page (at +0xE00), and their .reloc.
PeSpec XipSpec() {
  PeSpec s;
  s.imageBase = 0xFFF00000;
  s.sectionAlignment = s.fileAlignment = 32;
  s.headersSize = 0;
  s.sections.push_back({".text", std::vector<uint8_t>(0x1000, 0x90)});
  s.words = {{0, 4, 0, 0x20}, {0, 8, 0, 0x30}, {0, 0xE00, 0, 0}};
  return s;
}

uint32_t OptionalHeader(const std::vector<uint8_t> &pe) {
  uint32_t e;
  std::memcpy(&e, &pe[kDosNewHeaderOffset], 4);
  return e + kSignatureSize + kFileHeaderSize;
}

std::vector<uint8_t> WithAlignments(uint32_t section, uint32_t file) {
  std::vector<uint8_t> pe = BuildPe(XipSpec());
  Put32(pe, OptionalHeader(pe) + kOptSectionAlignment, section);
  Put32(pe, OptionalHeader(pe) + kOptFileAlignment, file);
  return pe;
}

struct Read {
  ImageHeaders headers;
  std::vector<Relocation> relocations;
};

Read ReadImage(const std::vector<uint8_t> &file) {
  Read r;
  r.headers = ParseHeaders(file.data(), file.size(), Form::Either);
  CheckExecutesInPlace(r.headers);
  r.relocations = ParseRelocations(r.headers, file.data(), file.size());
  return r;
}

TEST(PecoffReader, AcceptsAndRefusesCraftedImages) {
  const PeSpec xip = XipSpec();
  std::vector<uint8_t> dataInHeaders = BuildPe(xip);
  const uint32_t table = OptionalHeader(dataInHeaders) + 96 + 8 * xip.directoryCount;
  const uint32_t headers = 0x1A0; // the section table's end, 0x188, rounded to 32
  Put32(dataInHeaders, table + kSectionRawOffset, headers - 0x20);

  std::vector<uint8_t> teDataInHeaders = BuildTe(xip);
  const uint32_t teHeadersEnd = table + 2 * kSectionHeaderSize; // StrippedSize + the table
  Put32(teDataInHeaders, kTeHeaderSize + kSectionRawOffset, teHeadersEnd - 4);

  PeSpec overlapping = xip;
  overlapping.words = {{0, 4, 0, 0x20}, {0, 6, 0, 0x30}}; // 2 bytes apart
  PeSpec highBase = xip;
  highBase.imageBase = 0xFF00000000001000; // its low 32 bits alone would be a fine base
  PeSpec alignedTo1 = xip;
  alignedTo1.sectionAlignment = alignedTo1.fileAlignment = 1;
  alignedTo1.sections[0].data.resize(13);
  alignedTo1.words = {{0, 1, 0, 9}};
  std::vector<uint8_t> stripped39 = BuildTe(xip, kTeHeaderSize);
  stripped39[kTeStrippedSize] = kTeHeaderSize - 1;

  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    const char *refusal; // nullptr: accepted, and `check` holds for what was read
    std::function<void(const Read &)> check;
  };
  const uint32_t text = 0x1A0; // the RVA of .text in the PE32 layout
  const std::vector<Case> cases = {
      {"PE32 as built", BuildPe(xip), nullptr,
       [&](const Read &r) {
         EXPECT_EQ(r.headers.imageBase, 0xFFF00000u);
         EXPECT_EQ(r.headers.adjust, 0u);
         ASSERT_EQ(r.relocations.size(), 3u);
         EXPECT_EQ(r.relocations[0].rva, text + 4);
         EXPECT_EQ(r.relocations[1].rva, text + 8);
         EXPECT_EQ(r.relocations[2].rva, text + 0xE00); // page offset 0xFA0
       }},
      {"section and file alignment 0x80000000",
       WithAlignments(0x80000000, 0x80000000),
       "is above 0x1000000",
       {}},
      {"section and file alignment 48", WithAlignments(48, 48), "is not a power of two", {}},
      {"file alignment 0x2000000", WithAlignments(32, 0x2000000), "is above 0x1000000", {}},
      {"section alignment 0x2000000", WithAlignments(0x2000000, 32), "is above 0x1000000", {}},
      {"section and file alignment 16 MiB", WithAlignments(0x1000000, 0x1000000), nullptr,
       [](const Read &r) { EXPECT_EQ(r.headers.sectionAlignment, 0x1000000u); }},
      {"section alignment 1", BuildPe(alignedTo1), nullptr,
       [](const Read &r) {
         EXPECT_EQ(r.headers.sectionAlignment, 1u);
         EXPECT_EQ(r.headers.sections[0].virtualAddress, 0x188u); // right after the table
         ASSERT_EQ(r.relocations.size(), 1u);
         EXPECT_EQ(r.relocations[0].rva, 0x189u);
       }},
      {"PE32 section data that starts inside the headers",
       dataInHeaders,
       "the data of section .text lies in the headers",
       {}},
      {"TE section data that starts inside the headers",
       teDataInHeaders,
       "the data of section .text lies in the headers",
       {}},
      {"two relocations 2 bytes apart", BuildPe(overlapping), "patch the same bytes", {}},
      {"TE as built", BuildTe(xip), nullptr,
       [&](const Read &r) {
         EXPECT_TRUE(r.headers.te);
         EXPECT_EQ(r.headers.imageBase, 0xFFF00000u);
         EXPECT_EQ(r.headers.adjust, table - kTeHeaderSize);
         ASSERT_EQ(r.relocations.size(), 3u);
         EXPECT_EQ(r.relocations[0].rva, text + 4);
         EXPECT_EQ(r.relocations[2].rva, text + 0xE00);
       }},
      {"TE ImageBase with its top byte set",
       BuildTe(highBase),
       "TE image base 0xFF00000000001000 does not fit IA-32",
       {}},
      {"TE StrippedSize 40, the smallest", BuildTe(xip, kTeHeaderSize), nullptr,
       [](const Read &r) {
         EXPECT_EQ(r.headers.strippedSize, kTeHeaderSize);
         EXPECT_EQ(r.headers.adjust, 0u);
         // The headers end after the TE header and two section headers: 120, rounded to 32.
         EXPECT_EQ(r.headers.sections[0].virtualAddress, 0x80u);
         EXPECT_EQ(r.headers.sections[0].rawOffset, 0x80u);
         ASSERT_EQ(r.relocations.size(), 3u);
         EXPECT_EQ(r.relocations[1].rva, 0x88u);
       }},
      {"TE StrippedSize 39", stripped39, "smaller than the TE header", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const Read r = ReadImage(c.file);
      if (c.refusal != nullptr) {
        ADD_FAILURE() << "accepted";
      } else {
        c.check(r);
      }
    } catch (const ImageError &e) {
      if (c.refusal == nullptr) {
        ADD_FAILURE() << "refused: " << e.what();
      } else {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
    }
  }
}

} // namespace
} // namespace cpboot_test
