/*
 * Turns fuzz bytes into a scenario and, in step with it, into the TOML text that says the same.
 * GenerateScenario draws from one FuzzedDataProvider, and its helpers store each choice and write
 * it through Text before going on. Text counts lines as it writes, so an entry's line number has
 * to be taken just before its header goes out. The order of the draws is in effect the input
 * format: adding, removing or moving one changes what saved inputs mean. Once the bytes run out, a
 * draw gives the lowest value of its range.
 */
#include "ScenarioGenerator.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "scenario/ScenarioParser.h"
#include "support/Hex.h"

namespace cpboot_fuzz {
namespace {

using support::Hex;
using vp::PciFunction;
using vp::RegisterScript;

constexpr unsigned kWidths[] = {8, 16, 32};

// A register the module reaches, or one next to it; `quick` (when not 0) is a value that ends the
// module's wait on it at once.
struct Register {
  RegisterScript::Space space;
  PciFunction pci; // Space::Pci: the function
  uint32_t where;  // offset, address or port
  unsigned width;
  uint32_t quick;
};

constexpr RegisterScript::Space kPci = RegisterScript::Space::Pci;
constexpr RegisterScript::Space kMem = RegisterScript::Space::Mem;
constexpr RegisterScript::Space kIo = RegisterScript::Space::Io;
constexpr PciFunction kHostBridge{0, 0, 0};
constexpr PciFunction kCoprocessor{0, 22, 0};
constexpr PciFunction kLpc{0, 31, 0};

// GenerateScenario offers the rows to Reg in this order, and each row uses up at least one draw,
// so a row put in the middle shifts the meaning of the bytes for all that follows.
constexpr Register kRegisters[] = {
    {kPci, kHostBridge, 0x60, 32, 0},
    {kPci, kHostBridge, 0x70, 32, 0},
    {kPci, kHostBridge, 0x74, 32, 0},
    {kPci, kCoprocessor, 0x40, 32, 0x10000000},
    {kPci, kCoprocessor, 0x44, 32, 0x10005},
    {kPci, kCoprocessor, 0x48, 32, 0x100},
    {kPci, kCoprocessor, 0x4C, 32, 0},
    {kPci, kCoprocessor, 0x00, 32, 0},
    {kPci, kLpc, 0x02, 16, 0},
    {kPci, kLpc, 0x48, 32, 0},
    {kPci, kLpc, 0xA2, 16, 0},
    {kPci, kLpc, 0xAC, 32, 0},
    {kMem, {}, 0xFED7000C, 32, 0},
    {kMem, {}, 0xFED70040, 32, 0},
    {kMem, {}, 0xFED70044, 32, 3},
    {kMem, {}, 0xFED70080, 32, 0},
    {kMem, {}, 0xFED70084, 32, 0},
    {kIo, {}, 0xCF9, 8, 0},
    {kIo, {}, 0x500, 32, 0},
    {kIo, {}, 0x504, 32, 0},
    {kIo, {}, 0x50C, 32, 0},
    {kIo, {}, 0x560, 32, 0},
    {kIo, {}, 0x6F0, 32, 0},
    {kIo, {}, 0x800, 32, 0},
};

// Values that turn the module's decisions: the bits it tests, all ones, none.
constexpr uint32_t kValues[] = {
    0,          0xFFFFFFFF, 0x00010000, 0x0001003F, 0x00000100, 0x00000180, 0x00000110,
    0x00000080, 0x00000010, 0x00020000, 0x00020004, 0x10020000, 0x0000F000, 0x10000000,
    0xF0000000, 0x0FFFFFFF, 0x00000001, 0x00000002, 0x00000003, 0x00000501, 0x00000500,
    0x40000000, 0x00100000, 0x00040000, 0xE0000000, 0xF8000000,
};

constexpr uint16_t kDeviceIds[] = {0xFFFF, 0x8C41, 0x8C44, 0x8C4F, 0x8C5C, 0x8CC1, 0x8CC6,
                                   0x9C40, 0x9C47, 0x9CC1, 0x9CCB, 0x0000, 0x1234};

// All but one have their low 26 bits clear, so are aligned to 64 MiB; 0xE3FFFFFF has all of those
// bits set.
constexpr uint32_t kEcamBases[] = {0xE0000000, 0xF8000000, 0xF0000000, 0xFC000000,
                                   0x00000000, 0x04000000, 0xE3FFFFFF, 0x80000000};

// EFI_SUCCESS fills three of the nine places, so that an even pick succeeds one time in three.
constexpr const char *kStatuses[] = {
    "EFI_SUCCESS",           "EFI_SUCCESS",           "EFI_SUCCESS",
    "EFI_NOT_FOUND",         "EFI_OUT_OF_RESOURCES",  "EFI_INVALID_PARAMETER",
    "EFI_STATUS_0x80000000", "EFI_STATUS_0x00000001", "EFI_STATUS_0x7FFFFFFF"};

constexpr vp::ServiceFn kFunctions[] = {
    vp::ServiceFn::WaitForCoprocessorReady, vp::ServiceFn::CheckCoprocessorBootStatus,
    vp::ServiceFn::NotifyMemoryReady, vp::ServiceFn::PerformCoprocessorAction};
constexpr vp::PeiServicesArg kServices[] = {vp::PeiServicesArg::Entry, vp::PeiServicesArg::Entry,
                                            vp::PeiServicesArg::Other, vp::PeiServicesArg::Null};
constexpr uint8_t kActions[] = {0, 1, 2, 6, 3, 7, 9, 10, 14, 0xFF};
constexpr uint32_t kDoorbellModes[] = {0, 0x20, 0x21, 0xFFFFFFFF};
// Bit i of the mask drawn in Platform stands for entry i, and the loop there runs to 3: a new
// entry needs both changed.
constexpr PciFunction kAbsent[] = {kHostBridge, kCoprocessor, kLpc};

// HOBs that other modules may have left in the list before the module's walk meets it: other
// types, other names, HOBs of length 8, the doorbell name on a HOB too short for its data, an
// older doorbell HOB.
constexpr const char *kSeededHobs[] = {
    "type = 3\nlength = 16",
    "type = 0xFFFE\nlength = 8",
    "length = 8",
    "name = \"1E94F096-5ACD-4089-B2E3-B9A5C879A70C\"\ndata = \"a5a5a5a5a5a5a5a5\"",
    "name = \"1E94F097-5ACD-4089-B2E3-B9A5C879A70C\"\nlength = 24",
    "name = \"1E94F097-5ACD-4089-B2E3-B9A5C879A70C\"\ndata = \"ffffffffffffffff\"",
    "type = 0x104\nlength = 0x30\nname = \"1E94F097-5ACD-4089-B2E3-B9A5C879A70C\"",
};
constexpr size_t kSeededHobCount = sizeof(kSeededHobs) / sizeof(kSeededHobs[0]);

// The HOBs of kSeededHobs as the parser reads them, read once: their names and data are the
// parser's to decode.
const std::vector<vp::SeededHob> &ParsedSeededHobs() {
  // The text gets one table for each string, in order, so index h means the same HOB here and in
  // kSeededHobs. The lines that the parser records are those of this joined text, not of a
  // generated scenario.
  static const std::vector<vp::SeededHob> kHobs = [] {
    std::string text;
    for (const char *h : kSeededHobs) {
      text.append("[[hob]]\n").append(h).append("\n");
    }
    return vp::ParseScenarioText(text, "hobs.toml").hobs;
  }();
  return kHobs;
}

template <typename T, size_t N> const T &Pick(FuzzedDataProvider &in, const T (&table)[N]) {
  return table[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// Both ends of the range are inclusive, hence n - 1; n must not be 0, which would wrap to the
// largest size_t.
size_t PickIndex(FuzzedDataProvider &in, size_t n) {
  return in.ConsumeIntegralInRange<size_t>(0, n - 1);
}

// Keeps the low `width` bits: 0x10005 at width 8 becomes 0x05. A width of 32 takes the other
// branch because shifting a 32-bit 1 by 32 is undefined.
uint32_t Value(uint32_t v, unsigned width) {
  return width >= 32 ? v : v & ((1u << width) - 1);
}

uint32_t Value(FuzzedDataProvider &in, unsigned width) {
  return Value(in.ConsumeBool() ? Pick(in, kValues) : in.ConsumeIntegral<uint32_t>(), width);
}

// Mostly small counts: a poll's limit is a few thousand reads, and runs stay short.
uint64_t Count(FuzzedDataProvider &in) {
  // One draw in eight gives a count long enough to outlast a poll, one in eight a middling count,
  // the other six at most 8. No branch gives 0.
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
  case 0:
    return in.ConsumeIntegralInRange<uint64_t>(300, 6000);
  case 1:
    return in.ConsumeIntegralInRange<uint64_t>(20, 120);
  default:
    return in.ConsumeIntegralInRange<uint64_t>(1, 8);
  }
}

std::string PciText(const PciFunction &f) {
  return std::to_string(f.bus) + ":" + std::to_string(f.device) + "." + std::to_string(f.function);
}

// The scenario's text, a line at a time, and the number of the line that the next one gets (the
// parser's line numbers, from 1).
class Text {
public:
  // Empties the caller's string and then appends to it by reference, so the string must outlive
  // this object.
  explicit Text(std::string &out) : out_(out) { out_.clear(); }
  int line() const { return line_; }
  void header(const char *name) { raw(name); }
  void hex(const char *key, uint64_t v) { raw(key, Hex(v)); }
  void dec(const char *key, uint64_t v) { raw(key, std::to_string(v)); }
  void boolean(const char *key, bool v) { raw(key, v ? "true" : "false"); }
  // Nothing is escaped, so the value must hold no quote, backslash or line break.
  void str(const char *key, const std::string &v) { raw(key, "\"" + v + "\""); }
  // Advances the line number by one, so the value must fit on a single line.
  void raw(const char *key, const std::string &value) {
    out_.append(key).append(" = ").append(value);
    endLine();
  }
  // `lines`: whole lines, apart by '\n'.
  void raw(const char *lines) {
    // Counts only the breaks inside the text, as endLine adds the last one: "type = 3\nlength =
    // 16" moves the number on by 2.
    for (const char *c = lines; *c != '\0'; ++c) {
      line_ += *c == '\n' ? 1 : 0;
    }
    out_.append(lines);
    endLine();
  }

private:
  void endLine() {
    out_.push_back('\n');
    ++line_;
  }
  std::string &out_;
  int line_ = 1;
};

void Platform(FuzzedDataProvider &in, Text &out, vp::PlatformConfig &p) {
  out.header("[platform]");
  p.hbEcamBase = in.ConsumeIntegralInRange<int>(0, 5) != 0 ? Pick(in, kEcamBases)
                                                           : in.ConsumeIntegral<uint32_t>();
  out.hex("hb_ecam_base", p.hbEcamBase);
  // TOML integers are signed 64-bit, so the shift drops the value below 2^63: all ones becomes
  // 0x7FFFFFFFFFFFFFFF.
  p.cpMemoryBase = in.ConsumeIntegral<uint64_t>() >> 1;
  out.hex("cp_memory_base", p.cpMemoryBase);
  p.lpcDeviceId = in.ConsumeBool() ? Pick(in, kDeviceIds) : in.ConsumeIntegral<uint16_t>();
  out.hex("lpc_device_id", p.lpcDeviceId);
  // Three inputs in four leave every function present. Otherwise the low three bits choose: a mask
  // of 5 takes entries 0 and 2 and writes ["0:0.0", "0:31.0"]. The comma depends on p.absent being
  // empty before the first push.
  const uint8_t absent =
      in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegral<uint8_t>() : 0;
  std::string list = "[";
  for (size_t i = 0; i < 3; ++i) {
    if ((absent >> i) & 1) {
      list.append(p.absent.empty() ? "\"" : ", \"").append(PciText(kAbsent[i])).append("\"");
      p.absent.push_back(kAbsent[i]);
    }
  }
  out.raw("absent", list + "]");
  // The rare case sits at 0, which is also what a used-up input draws, so a very short input gets
  // a reset without effect and, below, data that is not writable.
  p.resetTakesEffect = in.ConsumeIntegralInRange<int>(0, 3) != 0;
  out.boolean("reset_takes_effect", p.resetTakesEffect);
  p.interruptsEnabled = in.ConsumeBool();
  out.boolean("interrupts_enabled", p.interruptsEnabled);
  p.dataWritable = in.ConsumeIntegralInRange<int>(0, 7) != 0;
  // Taken before the key is written, since writing it moves the number on to the next line.
  p.dataWritableLine = out.line();
  out.boolean("data_writable", p.dataWritable);
}

void PeiAndPpis(FuzzedDataProvider &in, Text &out, vp::Scenario &s) {
  out.header("[pei]");
  s.pei.installPpiStatus = Pick(in, kStatuses);
  out.str("install_ppi_status", s.pei.installPpiStatus);
  s.pei.createHobFails = in.ConsumeIntegralInRange<int>(0, 5) == 0;
  out.boolean("create_hob_fails", s.pei.createHobFails);
  out.header("[ppi]");
  s.ppi.stall = in.ConsumeIntegralInRange<int>(0, 5) != 0;
  out.boolean("stall", s.ppi.stall);
  s.ppi.policy = in.ConsumeIntegralInRange<int>(0, 5) != 0;
  out.boolean("policy", s.ppi.policy);
  s.ppi.doorbellDisabled = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint8_t>();
  out.dec("doorbell_disabled", s.ppi.doorbellDisabled);
  s.ppi.resetSupport = in.ConsumeIntegralInRange<int>(0, 5) != 0;
  out.boolean("reset_support", s.ppi.resetSupport);
}

// Writes the [[reg]] table of `r`: mostly its quick value where it has one (so that most runs
// are short), else mostly nothing; now and then a fuzzed start value and script.
void Reg(FuzzedDataProvider &in, const Register &r, Text &out, std::vector<RegisterScript> &regs) {
  // 0-5: the quick value, or nothing for a register without one; 6: nothing; 7: fuzzed.
  const int choice = in.ConsumeIntegralInRange<int>(0, 7);
  // Leaves before anything is added to the text or to `regs`, so the two stay in step. A register
  // without a quick value is thus scripted only for choice 7, one time in eight.
  if (choice == 6 || (choice < 6 && r.quick == 0)) {
    return;
  }
  // The reference stays good because nothing else is appended to `regs` before this function
  // returns.
  RegisterScript &reg = regs.emplace_back();
  reg.line = out.line();
  reg.space = r.space;
  // Now and then a width that the module does not use at this address: a script it never meets.
  reg.width = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? Pick(in, kWidths) : r.width;
  out.header("[[reg]]");
  if (r.space == kPci) {
    reg.pci = r.pci;
    // A configuration offset is rounded down to a multiple of the access size, which matters when
    // the width was swapped: 0xA2 at 32 bits becomes 0xA0. Memory and port addresses are kept as
    // listed.
    reg.offset = r.where & ~((reg.width / 8) - 1);
    out.str("pci", PciText(r.pci));
    out.hex("offset", reg.offset);
  } else {
    reg.address = r.where;
    out.hex(r.space == kMem ? "mem" : "io", reg.address);
  }
  out.dec("width", reg.width);
  if (choice < 6) {
    // Cut to the width drawn above, not the table's, so that the stored value fits the width in
    // the text.
    reg.value = Value(r.quick, reg.width);
    out.hex("value", reg.value);
    return;
  }
  reg.value = Value(in, reg.width);
  out.hex("value", reg.value);
  const size_t reads = in.ConsumeIntegralInRange<size_t>(0, 5);
  if (reads == 0) {
    return;
  }
  std::string list = "[";
  for (size_t i = 0; i < reads; ++i) {
    list.append(i != 0 ? ", " : "");
    vp::ScriptEntry &e = reg.reads.emplace_back();
    e.value = Value(in, reg.width);
    // A bare value leaves the count at the default of ScriptEntry, as the short form in the text
    // gives none; the table form sets and writes both.
    if (in.ConsumeBool()) {
      list.append(Hex(e.value));
    } else {
      e.count = Count(in);
      list.append("{ value = ").append(Hex(e.value));
      list.append(", count = ").append(std::to_string(e.count)).append(" }");
    }
  }
  out.raw("reads", list + "]");
}

// Mostly no seeded HOB; now and then up to three.
void Hobs(FuzzedDataProvider &in, Text &out, std::vector<vp::SeededHob> &hobs) {
  const size_t count =
      in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegralInRange<size_t>(1, 3) : 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t h = PickIndex(in, kSeededHobCount);
    // A copy of the parsed HOB, so the shared list stays unchanged; its line is then replaced with
    // the one in this text. The same HOB may be drawn more than once.
    vp::SeededHob &hob = hobs.emplace_back(ParsedSeededHobs()[h]);
    hob.line = out.line();
    out.header("[[hob]]");
    out.raw(kSeededHobs[h]);
  }
}

void Call(FuzzedDataProvider &in, Text &out, std::vector<vp::ServiceCall> &calls) {
  vp::ServiceCall &c = calls.emplace_back();
  c.line = out.line();
  // The upper bound is the last index of kFunctions and has to follow its size.
  c.fn = kFunctions[in.ConsumeIntegralInRange<size_t>(0, 3)];
  out.header("[[call]]");
  out.str("fn", vp::ServiceFnName(c.fn));
  c.peiServices = Pick(in, kServices);
  out.str("pei_services", vp::PeiServicesArgName(c.peiServices));
  // PerformCoprocessorAction gets no "this" key, and c.self keeps its default.
  if (c.fn != vp::ServiceFn::PerformCoprocessorAction) {
    c.self = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? vp::ThisArg::Null : vp::ThisArg::Ppi;
    out.str("this", vp::ThisArgName(c.self));
  }
  // Only the arguments of the chosen function are drawn and written; the others keep their
  // defaults in the scenario and are absent from the text. How many bytes a call uses therefore
  // depends on its function.
  switch (c.fn) {
  case vp::ServiceFn::CheckCoprocessorBootStatus:
    c.flag = in.ConsumeIntegral<uint8_t>();
    out.dec("flag", c.flag);
    break;
  case vp::ServiceFn::NotifyMemoryReady:
    // Half of the draws stay within 0 to 2, the other half take any byte.
    c.memoryStatus =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<uint8_t>(0, 2) : in.ConsumeIntegral<uint8_t>();
    out.dec("memory_status", c.memoryStatus);
    c.doorbellValue = in.ConsumeIntegral<uint32_t>();
    out.hex("doorbell_value", c.doorbellValue);
    c.doorbellMode = in.ConsumeBool() ? Pick(in, kDoorbellModes) : in.ConsumeIntegral<uint32_t>();
    out.hex("doorbell_mode", c.doorbellMode);
    break;
  case vp::ServiceFn::PerformCoprocessorAction:
    c.action = Pick(in, kActions);
    out.dec("action", c.action);
    break;
  case vp::ServiceFn::WaitForCoprocessorReady:
    break;
  }
}

} // namespace

void GenerateScenario(const uint8_t *data, size_t size, vp::Scenario &scenario, std::string &text) {
  FuzzedDataProvider in(data, size);
  Text out(text);
  // The helpers append to the lists of the scenario, so what an earlier run left there has to go
  // first.
  scenario = vp::Scenario();
  scenario.path = kGeneratedPath;
  Platform(in, out, scenario.platform);
  PeiAndPpis(in, out, scenario);
  for (const Register &r : kRegisters) {
    Reg(in, r, out, scenario.regs);
  }
  Hobs(in, out, scenario.hobs);
  // With 0 the file has no [[call]] table at all, which is still a scenario to run.
  const size_t calls = in.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < calls; ++i) {
    Call(in, out, scenario.calls);
  }
}

} // namespace cpboot_fuzz
