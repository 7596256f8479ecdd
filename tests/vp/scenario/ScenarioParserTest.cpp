/*
 * Feeds scenario text and files to the parser and checks both outcomes: the Scenario that a good
 * text gives, down to the line numbers kept for its tables, and the InputError that a bad one
 * raises. ExpectRefused serves the tables of refused text, and Repeat builds the long inputs.
 * Refusals are matched by exact line but only by a part of the message. The last test turns to EFI
 * status names and checks that name and code convert both ways.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "common/Printable.h"
#include "scenario/EfiStatusNames.h"
#include "scenario/ScenarioParser.h"

namespace vp {
namespace {

// That `text` is refused with an InputError at `line` whose message holds `message`.
void ExpectRefused(const std::string &text, int line, const char *message) {
  // Only InputError is caught: any other exception leaves the helper and fails the test.
  // ADD_FAILURE does not stop the test, so the remaining cases of a table still run.
  try {
    ParseScenarioText(text, "h.toml");
    ADD_FAILURE() << "parsed";
  } catch (const InputError &e) {
    EXPECT_EQ(e.line(), line) << e.describe();
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.describe();
  }
}

// `s`, `n` times over.
std::string Repeat(const std::string &s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

TEST(ScenarioParser, EmptyFileGivesTheDocumentedDefaults) {
  const Scenario s = ParseScenarioText("", "empty.toml");
  EXPECT_EQ(s.path, "empty.toml");
  EXPECT_EQ(s.platform.hbEcamBase, 0xE0000000u);
  EXPECT_EQ(s.platform.cpMemoryBase, 0u);
  EXPECT_EQ(s.platform.lpcDeviceId, 0xFFFF);
  EXPECT_TRUE(s.platform.absent.empty());
  EXPECT_TRUE(s.platform.resetTakesEffect);
  EXPECT_FALSE(s.platform.interruptsEnabled);
  EXPECT_TRUE(s.platform.dataWritable);
  EXPECT_EQ(s.pei.installPpiStatus, "EFI_SUCCESS");
  EXPECT_FALSE(s.pei.createHobFails);
  EXPECT_TRUE(s.ppi.stall);
  EXPECT_TRUE(s.ppi.policy);
  EXPECT_EQ(s.ppi.doorbellDisabled, 0);
  EXPECT_TRUE(s.ppi.resetSupport);
  EXPECT_TRUE(s.regs.empty());
  EXPECT_TRUE(s.calls.empty());

  // A [[call]] with no keys is WaitForCoprocessorReady with the entry's PeiServices and the PPI.
  const Scenario c = ParseScenarioText("[[call]]\n", "call.toml");
  ASSERT_EQ(c.calls.size(), 1u);
  EXPECT_EQ(c.calls[0].fn, ServiceFn::WaitForCoprocessorReady);
  EXPECT_EQ(c.calls[0].peiServices, PeiServicesArg::Entry);
  EXPECT_EQ(c.calls[0].self, ThisArg::Ppi);
}

TEST(ScenarioParser, FullFileParsesIntoTheStruct) {
  const char *text = R"([platform]
hb_ecam_base = 0xF0000000
cp_memory_base = 0x7FFFFFFFFFFFFFFF
lpc_device_id = 0x9D4E
absent = ["0:22.0", "0:31.0"]
reset_takes_effect = false
interrupts_enabled = true
data_writable = false

[pei]
install_ppi_status = "EFI_OUT_OF_RESOURCES"
create_hob_fails = true

[ppi]
stall = false
policy = false
doorbell_disabled = 0xFF
reset_support = false

[[reg]]
pci = "0:22.0"
offset = 0x44
reads = [ { value = 0, count = 4999 }, 0x1002A ]

[[reg]]
width = 16
mem = 0xFED70044
value = 0xFFFF

[[reg]]
io = 0xFFFF
width = 8
value = 0x5A
reads = [ { count = 2 }, { value = 0xFF } ]

[[call]]
fn = "CheckCoprocessorBootStatus"
pei_services = "other"
this = "null"
flag = 0xFF

[[call]]
fn = "NotifyMemoryReady"
memory_status = 1
doorbell_value = 0xFFFFFFFF
doorbell_mode = 2
pei_services = "null"

[[call]]
fn = "PerformCoprocessorAction"
action = 7
)";
  const Scenario s = ParseScenarioText(text, "full.toml");
  EXPECT_EQ(s.platform.hbEcamBase, 0xF0000000u);
  // This is the largest signed 64-bit value, and so the largest integer that TOML guarantees.
  EXPECT_EQ(s.platform.cpMemoryBase, 0x7FFFFFFFFFFFFFFFu);
  EXPECT_EQ(s.platform.lpcDeviceId, 0x9D4E);
  EXPECT_EQ(s.platform.absent, (std::vector<PciFunction>{{0, 22, 0}, {0, 31, 0}}));
  EXPECT_FALSE(s.platform.resetTakesEffect);
  EXPECT_TRUE(s.platform.interruptsEnabled);
  EXPECT_FALSE(s.platform.dataWritable);
  EXPECT_EQ(s.pei.installPpiStatus, "EFI_OUT_OF_RESOURCES");
  EXPECT_TRUE(s.pei.createHobFails);
  EXPECT_FALSE(s.ppi.stall);
  EXPECT_FALSE(s.ppi.policy);
  EXPECT_EQ(s.ppi.doorbellDisabled, 0xFF);
  EXPECT_FALSE(s.ppi.resetSupport);

  ASSERT_EQ(s.regs.size(), 3u);
  const RegisterScript &cfg = s.regs[0];
  EXPECT_EQ(cfg.space, RegisterScript::Space::Pci);
  EXPECT_EQ(cfg.pci, (PciFunction{0, 22, 0}));
  EXPECT_EQ(cfg.offset, 0x44u);
  // The first table has no width key, so this is the default.
  EXPECT_EQ(cfg.width, 32u);
  EXPECT_EQ(cfg.line, 20);
  ASSERT_EQ(cfg.reads.size(), 2u); // kept as entries, not expanded to 5000 reads
  EXPECT_EQ(cfg.reads[0].value, 0u);
  EXPECT_EQ(cfg.reads[0].count, 4999u);
  // A bare number in `reads` is shorthand for an entry with a count of 1.
  EXPECT_EQ(cfg.reads[1].value, 0x1002Au);
  EXPECT_EQ(cfg.reads[1].count, 1u);

  const RegisterScript &mem = s.regs[1];
  EXPECT_EQ(mem.space, RegisterScript::Space::Mem);
  EXPECT_EQ(mem.address, 0xFED70044u);
  // The width stands before the address in this table, so the order of keys must not matter.
  EXPECT_EQ(mem.width, 16u);
  EXPECT_EQ(mem.value, 0xFFFFu);
  EXPECT_TRUE(mem.reads.empty());

  const RegisterScript &io = s.regs[2];
  EXPECT_EQ(io.space, RegisterScript::Space::Io);
  EXPECT_EQ(io.address, 0xFFFFu);
  EXPECT_EQ(io.width, 8u);
  EXPECT_EQ(io.value, 0x5Au);
  ASSERT_EQ(io.reads.size(), 2u);
  // An entry without a value reads as 0; it does not fall back to the register's own value, 0x5A
  // here.
  EXPECT_EQ(io.reads[0].value, 0u);
  EXPECT_EQ(io.reads[0].count, 2u);
  EXPECT_EQ(io.reads[1].value, 0xFFu);
  EXPECT_EQ(io.reads[1].count, 1u);

  ASSERT_EQ(s.calls.size(), 3u);
  const ServiceCall &check = s.calls[0];
  EXPECT_EQ(check.fn, ServiceFn::CheckCoprocessorBootStatus);
  EXPECT_EQ(check.peiServices, PeiServicesArg::Other);
  EXPECT_EQ(check.self, ThisArg::Null);
  EXPECT_EQ(check.flag, 0xFF);
  EXPECT_EQ(check.line, 36);
  const ServiceCall &notify = s.calls[1];
  EXPECT_EQ(notify.fn, ServiceFn::NotifyMemoryReady);
  EXPECT_EQ(notify.peiServices, PeiServicesArg::Null);
  // Keys left out keep their defaults even when others in the same table are set: this call names
  // pei_services but not `this`.
  EXPECT_EQ(notify.self, ThisArg::Ppi);
  EXPECT_EQ(notify.memoryStatus, 1);
  EXPECT_EQ(notify.doorbellValue, 0xFFFFFFFFu);
  EXPECT_EQ(notify.doorbellMode, 2u);
  const ServiceCall &action = s.calls[2];
  EXPECT_EQ(action.fn, ServiceFn::PerformCoprocessorAction);
  EXPECT_EQ(action.action, 7);
}

// Ports are registers of their own per number and width: every port takes every width, the last
// ones included (a 32-bit port at 0xFFFE shares no byte with 0xFFFF or 0x0000).
TEST(ScenarioParser, EveryPortTakesEveryWidth) {
  for (unsigned port : {0x0000u, 0x0002u, 0xCF8u, 0xFFFCu, 0xFFFDu, 0xFFFEu, 0xFFFFu}) {
    for (unsigned width : {8u, 16u, 32u}) {
      SCOPED_TRACE(std::to_string(port) + " width " + std::to_string(width));
      // std::to_string writes decimal, so port 0xCF8 goes into the text as "io = 3320".
      const std::string text = "[[reg]]\nio = " + std::to_string(port) +
                               "\nwidth = " + std::to_string(width) + "\nreads = [1]\n";
      const Scenario s = ParseScenarioText(text, "port.toml");
      ASSERT_EQ(s.regs.size(), 1u);
      EXPECT_EQ(s.regs[0].space, RegisterScript::Space::Io);
      EXPECT_EQ(s.regs[0].address, port);
      EXPECT_EQ(s.regs[0].width, width);
    }
  }
}

// [[hob]] tables: each field where the HOB holds it, HobLength by default what the fields need.
TEST(ScenarioParser, SeededHobsParseWithTheirDefaultLengths) {
  const char *text = R"([[hob]]

[[hob]]
type = 0xFFFE

[[hob]]
type = 3
data = "0a0B"

[[hob]]
name = "1E94F097-5ACD-4089-B2E3-B9A5C879A70C"
data = "000102030405060708"

[[hob]]
type = 0x104
length = 0xFFF8
name = "00000000-0000-0000-0000-0000000000FF"

[[hob]]
length = 8
)";
  const Scenario s = ParseScenarioText(text, "hobs.toml");
  ASSERT_EQ(s.hobs.size(), 6u);
  // The rows follow the order of the tables. A bare HOB of the default type 4 takes 24 bytes, an
  // 8-byte header and a 16-byte name, even when no name is given. Data follows at 24 and the
  // length is rounded up to a multiple of 8: 2 bytes give 26, so 32; 9 bytes give 33, so 40. Type
  // 0xFFFE needs the header alone. A length that is written out is kept, even the 8 that is too
  // short for a type 4 name.
  struct Expected {
    uint16_t type;
    uint16_t length;
    bool hasName;
    size_t dataSize;
    int line;
  } expected[] = {{4, 24, false, 0, 1}, {0xFFFE, 8, false, 0, 3},     {3, 32, false, 2, 6},
                  {4, 40, true, 9, 10}, {0x104, 0xFFF8, true, 0, 14}, {4, 8, false, 0, 19}};
  for (size_t i = 0; i < s.hobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.hobs[i].type, expected[i].type);
    EXPECT_EQ(s.hobs[i].length, expected[i].length);
    EXPECT_EQ(s.hobs[i].hasName, expected[i].hasName);
    EXPECT_EQ(s.hobs[i].data.size(), expected[i].dataSize);
    EXPECT_EQ(s.hobs[i].line, expected[i].line);
  }
  EXPECT_EQ(s.hobs[2].data, (std::vector<uint8_t>{0x0A, 0x0B}));
  // The name in EFI_GUID layout: the first three groups little-endian.
  const uint8_t doorbell[16] = {0x97, 0xF0, 0x94, 0x1E, 0xCD, 0x5A, 0x89, 0x40,
                                0xB2, 0xE3, 0xB9, 0xA5, 0xC8, 0x79, 0xA7, 0x0C};
  EXPECT_TRUE(std::equal(doorbell, doorbell + 16, s.hobs[3].name));
  // The last two groups of the name keep their written order, so the final FF lands in the last
  // byte.
  EXPECT_EQ(s.hobs[4].name[15], 0xFF);
}

// The bounds on the whole list, and data too long for any HOB: one line, at the table that
// passes the bound.
TEST(ScenarioParser, SeededHobsStayWithinTheirBounds) {
  struct Case {
    const char *name;
    std::string text;
    int line;
    const char *message;
  } cases[] = {
      {"1025 HOBs", Repeat("[[hob]]\nlength = 8\n", 1025), 2049, "more than 1024 HOBs"},
      {"data past 0xFFF8 bytes",
       "[[hob]]\ndata = \"" + std::string(2 * (0xFFF8 - 24 + 1), '0') + "\"\n", 2,
       "65505 bytes do not fit a HOB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.text, c.line, c.message);
  }
  // Up to the bounds: 1024 HOBs, and data that fills a HOB of 0xFFF8 bytes.
  EXPECT_EQ(ParseScenarioText(Repeat("[[hob]]\nlength = 8\n", 1024), "h.toml").hobs.size(), 1024u);
  // 65504 bytes of data and the 24 before them make exactly 0xFFF8, already a multiple of 8, so
  // rounding adds nothing.
  const Scenario full = ParseScenarioText(
      "[[hob]]\ndata = \"" + std::string(2 * (0xFFF8 - 24), '0') + "\"\n", "h.toml");
  EXPECT_EQ(full.hobs.at(0).length, 0xFFF8);
}

// Every file in tests/vp/scenario/bad starts with "# expect LINE: TEXT": parsing it must fail at
// LINE with a message that contains TEXT.
TEST(ScenarioParser, BadFilesFailAtTheRightLine) {
  // regex_match must cover the whole first line. The captured TEXT is later searched for as plain
  // text, so it needs no escaping in the scenario files.
  const std::regex expectation(R"(# expect (\d+): (.*))");
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(CPBOOT_BAD_SCENARIOS)) {
    files.push_back(entry.path());
  }
  // directory_iterator gives no fixed order; sorting makes the failures come out in the same order
  // on every run.
  std::sort(files.begin(), files.end());
  // Guards against a wrong or emptied directory, with which the loop below would pass without
  // testing anything.
  ASSERT_GE(files.size(), 40u);

  for (const auto &file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    std::smatch m;
    // An ASSERT returns from the whole test, so a file without a proper first line also keeps the
    // files after it from being checked.
    ASSERT_TRUE(std::regex_match(first, m, expectation)) << "no expectation line";
    const int line = std::stoi(m[1]);
    const std::string text = m[2];
    try {
      ParseScenarioFile(file.string());
      ADD_FAILURE() << "parsed without an error";
    } catch (const InputError &e) {
      EXPECT_EQ(e.file(), file.string());
      EXPECT_EQ(e.line(), line) << e.describe();
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.describe();
      // describe() joins file, line and message with colons, and passes the message through
      // Printable, while what() gives it as it is.
      EXPECT_EQ(e.describe(),
                file.string() + ":" + std::to_string(line) + ": " + Printable(e.what()));
    }
  }
}

// Text that would overflow the parser's stack, reach undefined behaviour in it, or outgrow
// memory is refused before the parser sees it, with the line where the fault lies.
TEST(ScenarioParser, HostileTextIsRefusedBeforeItIsParsed) {
  struct Case {
    const char *name;
    std::string text;
    int line;
    const char *message;
  } cases[] = {
      {"dotted key", "\n" + Repeat("a.", 100000) + "a = 1\n", 2, "more than 32 parts"},
      {"table header", "[" + Repeat("a.", 100000) + "a]\n", 1, "more than 32 parts"},
      {"quoted parts", "[platform]\n" + Repeat("\"a\" . ", 40) + "b = 1\n", 2,
       "more than 32 parts"},
      {"nested arrays", "a = " + Repeat("[", 100000) + "\n", 1, "deeper than 32"},
      {"nested inline tables", "a = " + Repeat("{b = ", 100000) + "\n", 1, "deeper than 32"},
      {"larger than 4 MiB", "# " + std::string(4u << 20, 'x') + "\n", 0, "larger than 4 MiB"},
      {"non-ASCII quoted key", "[platform]\n\"caf\xC3\xA9\" = 1\n", 2, "non-ASCII"},
      {"non-ASCII escaped in a multi-line string", "[[call]]\nfn = \"\"\"\n\\\xC3\xA9\"\"\"\n", 3,
       "non-ASCII"},
      {"non-ASCII after a value", "[platform]\nhb_ecam_base = 1\xD1\x87\n", 2, "non-ASCII"},
  };
  for (const Case &c : cases) {
    // Failures inside ExpectRefused are reported at the helper's own lines, so the trace is what
    // tells which case failed.
    SCOPED_TRACE(c.name);
    ExpectRefused(c.text, c.line, c.message);
  }
  // What the limits let through: 32 parts, non-ASCII in a comment, brackets and dots in strings
  // and comments, a float.
  const std::string fine = "# caf\xC3\xA9 [[[[ a.b.c\n[platform] # \xE2\x80\x94\n" +
                           Repeat("a.", 31) + "a = \"[[[[{{{{" + Repeat("x.", 40) + "\"\nf = 1.5\n";
  // The key has 31 repeats and a final a, exactly the 32 parts allowed. The text cannot parse in
  // full because platform has no key a, so success is a failure here. Getting the unknown key
  // error proves that the text passed the early limits and reached the scenario's own checks.
  try {
    ParseScenarioText(fine, "fine.toml");
    ADD_FAILURE() << "parsed";
  } catch (const InputError &e) {
    // Only the scenario's own check refuses it: the key is unknown.
    EXPECT_NE(std::string(e.what()).find("[platform] a: unknown key"), std::string::npos)
        << e.describe();
  }
}

TEST(ScenarioParser, MissingFileIsAnErrorWithoutALine) {
  try {
    ParseScenarioFile("/nonexistent/x.toml");
    FAIL() << "no error";
  } catch (const InputError &e) {
    EXPECT_EQ(e.line(), 0);
    EXPECT_EQ(e.describe().rfind("/nonexistent/x.toml: cannot open", 0), 0u) << e.describe();
  }
}

TEST(EfiStatusNames, NamesAndCodesMapBothWays) {
  // The error flag is kept apart from the code. A code without a name prints as eight hex digits
  // with the flag in the top bit: error 29 becomes 0x8000001D. A code that needs that bit itself
  // takes sixteen digits with the flag in bit 63, so plain 0x80000000 is not mistaken for error 0.
  struct Case {
    const char *name;
    uint64_t code;
    bool isError;
  };
  const Case cases[] = {
      {"EFI_SUCCESS", 0, false},
      {"EFI_LOAD_ERROR", 1, true},
      {"EFI_NOT_FOUND", 14, true},
      {"EFI_END_OF_MEDIA", 28, true},
      {"EFI_END_OF_FILE", 31, true},
      {"EFI_COMPROMISED_DATA", 33, true},
      {"EFI_STATUS_0x8000001D", 29, true}, // the gap between END_OF_MEDIA and END_OF_FILE
      {"EFI_STATUS_0x80000000", 0, true},
      {"EFI_STATUS_0x00000001", 1, false},
      {"EFI_STATUS_0xFFFFFFFF", 0x7FFFFFFF, true},
      {"EFI_STATUS_0x0000000080000000", 0x80000000u, false},
      {"EFI_STATUS_0x8000000100000000", 0x100000000u, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EfiStatusName(c.code, c.isError), c.name);
    // Both outputs start with wrong values, so a conversion that returns true without setting them
    // is caught below.
    uint64_t code = 99;
    bool isError = !c.isError;
    ASSERT_TRUE(EfiStatusCodeFromName(c.name, code, isError));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(isError, c.isError);
  }
  // Anything but the one spelling that EfiStatusName prints is refused.
  for (const char *bad :
       {"", "efi_success", "EFI_NOT_FOUNDX", "EFI_STATUS_0x8000000E", "EFI_STATUS_0x8000002a",
        "EFI_STATUS_0x2A", "EFI_STATUS_0x000000000000002A", "EFI_STATUS_0x8000002G"}) {
    // Each number has one accepted spelling. 0x8000000E is refused because error 14 has a name,
    // EFI_NOT_FOUND; 0x2A because it is not padded to eight digits; the sixteen-digit form because
    // 0x2A fits in eight. Hex letters must be upper case. Only the return value is checked, so the
    // outputs need no initial value.
    uint64_t code;
    bool isError;
    EXPECT_FALSE(EfiStatusCodeFromName(bad, code, isError)) << bad;
  }
}

} // namespace
} // namespace vp
