// The PE32 loader: what it refuses, with which message, and how it lays out and relocates the
// real image.
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "emulated/PeImage.h"
#include "harness/ScenarioHarness.h"
#include "scenario/ScenarioParser.h"

namespace cpboot_test {
namespace {

using vp::PeImage;

std::vector<uint8_t> RealImage(const std::string &path = ImagePath()) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "build the firmware image first: " << path;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  std::memcpy(&b[at], &v, 2);
}

TEST(PeImage, RefusesWhatIsNoUsableImage) {
  const std::vector<uint8_t> real = RealImage();
  ASSERT_GT(real.size(), 0x200u);
  const size_t pe = Le32(real, 0x3C);
  const size_t optional = pe + 24;
  // The first relocation block's first entry, in the file.
  size_t relocEntry = 0;
  const PeImage parsed = PeImage::parse(real, "img.efi", 0);
  for (const vp::PeSection &s : parsed.sections()) {
    relocEntry = s.name == ".reloc" ? s.rawOffset + 8 : relocEntry;
  }
  ASSERT_NE(relocEntry, 0u);

  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    const char *message;
  };
  std::vector<Case> cases = {
      {"text file", std::vector<uint8_t>{'[', 'p', 'l', 'a', 't'}, "no MZ or VZ signature"},
      {"empty", {}, "not a PE32 or TE image"},
      {"DOS header only", std::vector<uint8_t>(real.begin(), real.begin() + 0x20), "truncated"},
      {"cut in the headers", std::vector<uint8_t>(real.begin(), real.begin() + pe + 40),
       "truncated"},
      {"cut in .text", std::vector<uint8_t>(real.begin(), real.begin() + 0x600), "truncated"},
  };
  auto patched = [&](size_t at, uint16_t v) {
    std::vector<uint8_t> f = real;
    Put16(f, at, v);
    return f;
  };
  std::vector<uint8_t> aligned2g = real; // section and file alignment 0x80000000
  for (size_t field : {optional + 32, optional + 36}) {
    Put16(aligned2g, field, 0);
    Put16(aligned2g, field + 2, 0x8000);
  }
  cases.push_back({"aligned to 2 GiB", aligned2g, "is above 0x1000000"});
  cases.push_back({"x64 machine", patched(pe + 4, 0x8664), "machine is not IA-32 (0x8664)"});
  cases.push_back({"PE32+ magic", patched(optional, 0x20B), "optional header magic 0x20B"});
  cases.push_back({"no PE signature", patched(pe, 0x4550 ^ 0x2020), "no PE signature"});
  cases.push_back({"DIR64 relocation", patched(relocEntry, 0xA000 | 0x010),
                   "unsupported base relocation type 10"});
  // The first entry made the second's: the word would be moved twice.
  const uint16_t second = static_cast<uint16_t>(real[relocEntry + 2] | real[relocEntry + 3] << 8);
  ASSERT_EQ(second >> 12, 3) << "the first block has two HIGHLOW entries";
  cases.push_back({"one word relocated twice", patched(relocEntry, second), "the same bytes"});

  for (const Case &c : cases) {
    try {
      PeImage::parse(c.file, "img.efi", 0xFFF00000);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const vp::InputError &e) {
      EXPECT_EQ(e.file(), "img.efi") << c.name;
      EXPECT_EQ(e.line(), 0) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

TEST(PeImage, LaysOutAndRelocatesTheRealImage) {
  const std::vector<uint8_t> real = RealImage();
  const PeImage atZero = PeImage::parse(real, "img.efi", 0);
  const PeImage moved = PeImage::parse(real, "img.efi", 0xFFF00000);

  EXPECT_EQ(atZero.preferredBase(), 0u);
  EXPECT_EQ(moved.entryPoint(), 0xFFF00000 + moved.entryRva());
  ASSERT_EQ(moved.sections().size(), 3u);
  EXPECT_EQ(moved.sections()[0].name, ".text");
  EXPECT_TRUE(moved.sections()[0].executable());
  EXPECT_EQ(moved.sections()[1].name, ".data");
  EXPECT_TRUE(moved.sections()[1].writable());
  // Headers and sections at their RVAs: at its preferred base nothing is patched.
  EXPECT_EQ(atZero.bytes()[0], 'M');
  for (const vp::PeSection &s : atZero.sections()) {
    EXPECT_EQ(0, std::memcmp(&atZero.bytes()[s.rva], &real[s.rawOffset],
                             std::min(s.rawSize, s.memorySize())))
        << s.name;
  }

  // Moved, every HIGHLOW word grew by the load address and no other byte changed.
  ASSERT_FALSE(moved.relocations().empty());
  std::vector<uint8_t> expected = atZero.bytes();
  for (uint32_t rva : moved.relocations()) {
    const uint32_t v = Le32(expected, rva) + 0xFFF00000;
    std::memcpy(&expected[rva], &v, 4);
    EXPECT_GE(Le32(atZero.bytes(), rva), atZero.sections()[0].rva) << "relocated word at " << rva;
    EXPECT_LT(Le32(atZero.bytes(), rva), atZero.sizeOfImage()) << "relocated word at " << rva;
  }
  EXPECT_EQ(moved.bytes(), expected);
}

// The TE image made from the PE32 image: loaded where its RVAs meet the PE32 image's (the load
// address less the stripped headers, plus the 40-byte TE header), every section holds the same
// bytes, relocated words included, and the entry point is the same address.
TEST(PeImage, LaysOutTheTeImageAsThePe32ImageItCameFrom) {
  const std::vector<uint8_t> te = RealImage(TeImagePath());
  ASSERT_GT(te.size(), 40u);
  ASSERT_EQ(te[0], 'V');
  ASSERT_EQ(te[1], 'Z');
  const uint32_t adjust = static_cast<uint32_t>(te[6] | te[7] << 8) - 40;
  const PeImage pe = PeImage::parse(RealImage(), "img.efi", 0xFFF00000);
  const PeImage teAt = PeImage::parse(te, "img.te", 0xFFF00000 + adjust);

  EXPECT_TRUE(teAt.te());
  EXPECT_EQ(teAt.entryPoint(), pe.entryPoint());
  ASSERT_EQ(teAt.sections().size(), pe.sections().size());
  for (size_t i = 0; i < pe.sections().size(); ++i) {
    const vp::PeSection &a = pe.sections()[i];
    const vp::PeSection &b = teAt.sections()[i];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.rva + adjust, a.rva) << a.name;
    ASSERT_EQ(b.memorySize(), a.memorySize()) << a.name;
    EXPECT_EQ(0, std::memcmp(&teAt.bytes()[b.rva], &pe.bytes()[a.rva], a.memorySize())) << a.name;
  }
  ASSERT_EQ(teAt.relocations().size(), pe.relocations().size());
  for (size_t i = 0; i < pe.relocations().size(); ++i) {
    EXPECT_EQ(teAt.relocations()[i] + adjust, pe.relocations()[i]);
  }

  // A TE file that is cut short or whose header does not add up is refused with one line.
  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    const char *message;
  };
  auto patched = [&](size_t at, uint16_t v) {
    std::vector<uint8_t> f = te;
    Put16(f, at, v);
    return f;
  };
  const std::vector<Case> cases = {
      {"TE header only", std::vector<uint8_t>(te.begin(), te.begin() + 40), "truncated"},
      {"cut in .text", std::vector<uint8_t>(te.begin(), te.begin() + 0x300), "truncated"},
      {"x64 machine", patched(2, 0x8664), "machine is not IA-32 (0x8664)"},
      {"stripped size below the TE header", patched(6, 39), "smaller than the TE header"},
      {"stripped size past the sections", patched(6, 0x4000), "stripped headers"},
  };
  for (const Case &c : cases) {
    try {
      PeImage::parse(c.file, "img.te", 0xFFF00000);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const vp::InputError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

} // namespace
} // namespace cpboot_test
