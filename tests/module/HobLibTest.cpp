// HOB list walk and GUID-extension HOB search, called directly on hand-built HOB lists and on the
// virtual platform's HOB list.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "TestNames.h"
#include "harness/ScenarioHarness.h"
#include "pei/GuidLib.h"
#include "pei/HobLib.h"
#include "pei/PeiServicesLib.h"
#include "scenario/ScenarioParser.h"

namespace cpboot_test {
namespace {

// A HOB list built byte by byte in a local buffer; HOB bodies are zero unless written.
class HobBuffer {
public:
  explicit HobBuffer(size_t size = 512) : bytes_(size + 8) {}

  // Appends a HOB with these header fields, `name` at offset 8 when given; the next HOB starts
  // `advance` bytes on (HobLength unless given). Returns the HOB's offset.
  size_t add(uint16_t type, uint16_t length, const uint8_t *name = nullptr, size_t advance = 0) {
    size_t at = used_;
    std::memcpy(&bytes_[at], &type, 2);
    std::memcpy(&bytes_[at + 2], &length, 2);
    if (name != nullptr) {
      std::memcpy(&bytes_[at + 8], name, 16);
    }
    used_ += advance != 0 ? advance : length;
    return at;
  }
  size_t end() { return add(0xFFFF, 8); }

  // 8-aligned, as the PEI Foundation keeps its HOBs.
  const void *at(size_t offset) const { return base() + offset; }
  // The offset of a search result, or -1 for NULL.
  long offsetOf(const void *hob) const {
    return hob == nullptr ? -1 : static_cast<const uint8_t *>(hob) - base();
  }

private:
  const uint8_t *base() const {
    auto p = reinterpret_cast<uintptr_t>(bytes_.data());
    return reinterpret_cast<const uint8_t *>((p + 7) & ~uintptr_t{7});
  }
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

// A list with a HOB whose type (0x0104) and length (0x108) have high bytes that an 8-bit read
// would lose, and whose body holds name A at the place of a GUID-extension HOB's Name.
struct SampleList {
  HobBuffer list;
  size_t handoff = list.add(0x0001, 16);
  size_t a1 = list.add(0x0004, 32, kNameA);
  size_t other = list.add(0x0104, 0x108, kNameA);
  size_t b = list.add(0x0004, 24, kNameB);
  size_t bare = list.add(0xFFFE, 8); // a header alone
  size_t a2 = list.add(0x0004, 40, kNameA);
  size_t end = list.end();
};

TEST(HobWalk, FindNextHobOfTypeExaminesStartAndStopsAtTheEnd) {
  SampleList s;
  const long none = -1;
  struct Case {
    uint16_t type;
    size_t start;
    long found;
  } cases[] = {
      {0x0001, s.handoff, long(s.handoff)}, // the start HOB itself
      {0x0004, s.handoff, long(s.a1)},
      {0x0004, s.a1, long(s.a1)},         // passing the found HOB again finds it again
      {0x0004, s.a1 + 32, long(s.b)},     // found + HobLength continues past it
      {0x0104, s.handoff, long(s.other)}, // all 16 bits of the type compared
      {0x0004, s.other, long(s.b)},       // a length above 0xFF advanced in full
      {0x0004, s.bare, long(s.a2)},       // a HobLength of exactly 8 stepped over
      {0xFFFE, s.handoff, long(s.bare)},
      {0x0001, s.a1, none},      // the walk goes forward only
      {0x0002, s.handoff, none}, // no such type
      {0xFFFF, s.handoff, none}, // the end-of-list HOB is never returned
      {0xFFFF, s.end, none},
      {0x0004, s.end, none},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(s.list.offsetOf(FindNextHobOfType(c.type, s.list.at(c.start))), c.found)
        << "type " << c.type << " from " << c.start;
  }
  EXPECT_EQ(FindNextHobOfType(0x0004, nullptr), nullptr);
}

TEST(HobWalk, FindNextGuidHobSkipsOtherTypesAndNames) {
  SampleList s;
  const long none = -1;
  struct Case {
    const uint8_t *name;
    size_t start;
    long found;
  } cases[] = {
      {kNameA, s.handoff, long(s.a1)}, // the header, not the data
      {kNameA, s.a1, long(s.a1)},
      {kNameA, s.a1 + 32, long(s.a2)}, // skips type 0x0104 (holding A), name B and a bare header
      {kNameA, s.bare, long(s.a2)},    // from a HOB of HobLength 8
      {kNameB, s.handoff, long(s.b)},
      {kNameC, s.handoff, none}, // differs from A in byte 15 only
      {kNameA, s.end, none},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(s.list.offsetOf(FindNextGuidHob(AsGuid(c.name), s.list.at(c.start))), c.found)
        << "from " << c.start;
  }
  EXPECT_EQ(FindNextGuidHob(AsGuid(kNameA), nullptr), nullptr);
}

// A HobLength below 8 would keep the walk in place; the search gives up with NULL instead of
// looking at what lies behind.
TEST(HobWalk, LengthBelowEightStopsTheWalk) {
  for (uint16_t length : {0, 7}) {
    HobBuffer list;
    size_t bad = list.add(0x0003, length, nullptr, 8);
    list.add(0x0004, 32, kNameA);
    list.end();
    EXPECT_EQ(FindNextHobOfType(0x0004, list.at(bad)), nullptr) << length;
    EXPECT_EQ(FindNextGuidHob(AsGuid(kNameA), list.at(bad)), nullptr) << length;
  }
  // A GUID-extension HOB of another name with HobLength 0: found again and again by the type
  // walk, it must still end the name search.
  HobBuffer list;
  size_t bad = list.add(0x0004, 0, kNameB, 24);
  list.add(0x0004, 32, kNameA);
  list.end();
  EXPECT_EQ(FindNextGuidHob(AsGuid(kNameA), list.at(bad)), nullptr);
}

// A list without an end-of-list HOB: 0x8000-byte HOBs from the start up to and just past the
// budget, nothing readable behind. Each search ends within the budget of its start, a name search
// with one budget for all its steps: a HOB that starts exactly kMaxHobBytesWalked bytes on is the
// last one examined.
class EndlessHobList {
public:
  static constexpr size_t kStep = 0x8000;
  static constexpr size_t kPast = kMaxHobBytesWalked + kStep; // the first HOB past the budget

  EndlessHobList() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = kPast + 2 * page_;
    void *map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = map == MAP_FAILED ? nullptr : static_cast<uint8_t *>(map);
    if (base_ != nullptr) {
      mprotect(base_ + kPast + page_, page_, PROT_NONE);
    }
  }
  ~EndlessHobList() {
    if (base_ != nullptr) {
      munmap(base_, size_);
    }
  }
  bool ok() const { return base_ != nullptr; }
  // Every HOB from the start to kPast a GUID-extension HOB of 0x8000 bytes named B, but for
  // `wanted`, which gets `type` and name A.
  void fill(size_t wanted, uint16_t type) {
    for (size_t at = 0; at <= kPast; at += kStep) {
      const uint16_t t = at == wanted ? type : 0x0004;
      const uint16_t length = kStep;
      std::memcpy(base_ + at, &t, 2);
      std::memcpy(base_ + at + 2, &length, 2);
      std::memcpy(base_ + at + 8, at == wanted ? kNameA : kNameB, 16);
    }
  }
  const void *at(size_t offset) const { return base_ + offset; }
  long offsetOf(const void *hob) const {
    return hob == nullptr ? -1 : static_cast<const uint8_t *>(hob) - base_;
  }

private:
  uint8_t *base_ = nullptr;
  size_t size_ = 0;
  size_t page_ = 0;
};

TEST(HobWalk, OneByteBudgetEndsAListWithoutEnd) {
  EndlessHobList list;
  ASSERT_TRUE(list.ok());
  const long none = -1;
  struct Case {
    size_t wanted;
    long found;
  } cases[] = {
      {kMaxHobBytesWalked, long(kMaxHobBytesWalked)}, // the last HOB within the budget
      {EndlessHobList::kPast, none},                  // the first past it
  };
  for (const Case &c : cases) {
    list.fill(c.wanted, 0x0003);
    EXPECT_EQ(list.offsetOf(FindNextHobOfType(0x0003, list.at(0))), c.found) << c.wanted;
    list.fill(c.wanted, 0x0004);
    EXPECT_EQ(list.offsetOf(FindNextGuidHob(AsGuid(kNameA), list.at(0))), c.found) << c.wanted;
  }
  // The budget counts from the search's start.
  list.fill(EndlessHobList::kPast, 0x0004);
  EXPECT_EQ(list.offsetOf(FindNextGuidHob(AsGuid(kNameA), list.at(EndlessHobList::kStep))),
            long(EndlessHobList::kPast));
}

// Near the top of the address space the budget shrinks so that no step wraps around and every
// HOB examined has its 24 header bytes below the top.
TEST(HobWalk, BudgetStopsShortOfTheTopOfTheAddressSpace) {
  const UINTN top = ~UINTN{0};
  struct Case {
    UINTN start;
    UINTN budget;
  } cases[] = {
      {0x00100000, kMaxHobBytesWalked},
      {top - kMaxHobBytesWalked - 23, kMaxHobBytesWalked},
      {top - 0x1000, 0x1000 - 23},
      {top - 23, 0},
      {top - 8, 0},
      {top, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(HobWalkBudget(c.start), c.budget) << std::hex << c.start;
  }
}

// GetHobListHead and FindFirstGuidHob on the virtual platform's HOB list, reached through the
// PEI services pointer in MM7 as the entry point leaves it.
class HobListOfFoundation : public ::testing::Test {
protected:
  void SetUp() override {
    scenario_ = vp::ParseScenarioText("", "hobs.toml");
    run_ = std::make_unique<vp::ScenarioRun>(scenario_, vp::RunOptions{});
    run_->target().setMm7(run_->foundation().entryServices());
  }
  // A GUID-extension HOB of 32 bytes named `name`, created through CreateHob.
  void *createGuidHob(const uint8_t *name) {
    VOID *hob = nullptr;
    EXPECT_EQ(PeiCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 32, &hob), EFI_SUCCESS);
    std::memcpy(static_cast<uint8_t *>(hob) + 8, name, 16);
    return hob;
  }
  vp::Scenario scenario_;
  std::unique_ptr<vp::ScenarioRun> run_;
};

TEST_F(HobListOfFoundation, FindFirstGuidHobSearchesFromTheHead) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GetHobListHead()), run_->foundation().hobListHead());
  EXPECT_EQ(FindFirstGuidHob(AsGuid(kNameA)), nullptr); // handoff and end only

  void *b = createGuidHob(kNameB);
  void *a1 = createGuidHob(kNameA);
  void *a2 = createGuidHob(kNameA);
  ASSERT_NE(a1, a2);
  EXPECT_EQ(FindFirstGuidHob(AsGuid(kNameA)), a1); // of two, the one nearer the head
  EXPECT_EQ(FindFirstGuidHob(AsGuid(kNameB)), b);
  EXPECT_EQ(FindFirstGuidHob(AsGuid(kNameC)), nullptr);
}

HobBuffer *gListLeftByFailingCall = nullptr;

// A GetHobList that fails but still leaves a usable list pointer behind.
EFI_STATUS EFIAPI FailingGetHobList(CONST EFI_PEI_SERVICES **, VOID **hobList) {
  *hobList = const_cast<void *>(gListLeftByFailingCall->at(0));
  return EFI_NOT_FOUND;
}

TEST_F(HobListOfFoundation, FailedGetHobListGivesNoHead) {
  HobBuffer list;
  list.add(0x0004, 32, kNameA);
  list.end();
  gListLeftByFailingCall = &list;
  EFI_PEI_SERVICES services{};
  services.GetHobList = FailingGetHobList;
  const EFI_PEI_SERVICES *table = &services;
  run_->target().setMm7(reinterpret_cast<uintptr_t>(&table));

  EXPECT_EQ(GetHobListHead(), nullptr);
  EXPECT_EQ(FindFirstGuidHob(AsGuid(kNameA)), nullptr);
  gListLeftByFailingCall = nullptr;
}

} // namespace
} // namespace cpboot_test
