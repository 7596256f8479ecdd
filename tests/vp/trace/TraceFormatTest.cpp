/*
 * Checks the two written forms of a trace record, the text line and the JSON object, and the
 * reader that turns the JSON object back into the text line. Small builders make records from a
 * default TraceRecord, and the tests set further fields by hand. Single records go straight to
 * TextLine, AppendJson and TextLineOfJson. Lists of records go through a TextSink or JsonlSink
 * into a temporary file: onEvent for each record in order, then onFinish, then the file is read
 * back and compared. The text sink tests also cover folded polling loops, timeouts and the closing
 * summary.
 */
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scenario/RegisterMap.h"
#include "trace/JsonText.h"
#include "trace/JsonlSink.h"
#include "trace/TextSink.h"

namespace vp {
namespace {

constexpr PciFunction kCp{0, 22, 0};

// Sets kind and time and leaves all else at TraceRecord's defaults. The expected lines rely on
// those: services print as `entry`, a status as EFI_SUCCESS and an end reason as `done` unless a
// test sets them.
TraceRecord Rec(EventKind kind, uint64_t us) {
  TraceRecord r;
  r.kind = kind;
  r.tUs = us;
  return r;
}

TraceRecord Access(EventKind kind, bool write, unsigned width, uint32_t addr, uint32_t value,
                   const RegisterInfo *reg = nullptr, uint64_t us = 0) {
  TraceRecord r = Rec(kind, us);
  r.write = write;
  r.width = static_cast<uint8_t>(width);
  r.addr = addr;
  r.value = value;
  r.reg = reg;
  return r;
}

// A 32-bit read of the readiness register through memory-mapped configuration space. The address
// agrees with the function and offset set below: 0xE0000000 + (22 << 15) + 0x44 = 0xE00B0044.
TraceRecord Readiness(uint32_t value, uint64_t us) {
  TraceRecord r =
      Access(EventKind::Mem, false, 32, 0xE00B0044, value, FindConfigRegister(kCp, 0x44), us);
  r.config = true;
  r.pci = kCp;
  r.offset = 0x44;
  return r;
}

// `us` is how long the stall lasts and `at` is when it happens. Both are uint64_t, so swapped
// arguments compile: Stall(1000, 200) is 1000us long at t=200us.
TraceRecord Stall(uint64_t us, uint64_t at) {
  TraceRecord r = Rec(EventKind::Ppi, at);
  r.fn = TraceFn::Stall;
  r.us = us;
  r.peiServices = ServicesRef::Caller;
  return r;
}

TraceRecord Call(TraceFn fn, uint64_t us) {
  TraceRecord r = Rec(EventKind::Call, us);
  r.fn = fn;
  return r;
}

const uint8_t kPpiGuid[16] = {0xEB, 0x0D, 0x4A, 0x79, 0x71, 0xC9, 0x7B, 0x4E,
                              0x8A, 0xF2, 0xD0, 0xBF, 0x3C, 0xCA, 0x26, 0x98};
// Text has no name for this GUID and prints its digits, while it prints kPpiGuid as
// COPROCESSOR_BOOT_PPI. The first three groups are stored low byte first: 78 56 34 12 prints as
// 12345678.
const uint8_t kOtherGuid[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

// Each event with the line that the text format gives it and its JSON object.
struct Case {
  TraceRecord record;
  const char *text;
  const char *json;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back(
      {Call(TraceFn::Entry, 0),
       "t=         0us  call  CoprocessorBootPeiEntry(FileHandle=null, pei_services=entry)",
       R"({"ev":"call","t_us":0,"fn":"CoprocessorBootPeiEntry","args":{"FileHandle":"null","pei_services":"entry"}})"});
  TraceRecord install = Rec(EventKind::Pei, 0);
  install.fn = TraceFn::InstallPpi;
  install.hasGuid = true;
  std::copy(kPpiGuid, kPpiGuid + 16, install.guid);
  cases.push_back(
      {install, "t=         0us  pei   InstallPpi COPROCESSOR_BOOT_PPI from entry -> EFI_SUCCESS",
       R"({"ev":"pei","t_us":0,"fn":"InstallPpi","pei_services":"entry","status":"EFI_SUCCESS","guid":"794A0DEB-C971-4E7B-8AF2-D0BF3CCA2698"})"});
  cases.push_back(
      {Rec(EventKind::Cpu, 0), "t=         0us  cpu   cli", R"({"ev":"cpu","t_us":0,"op":"cli"})"});
  // Text also decodes the value: in 0x80000060 bit 31 is the enable bit, and the low byte 0x60
  // divided by 4 is dword 0x18.
  cases.push_back(
      {Access(EventKind::Io, true, 32, 0xCF8, 0x80000060, FindPortRegister(0xCF8)),
       "t=         0us  io    w32 0CF8 PCI_CONFIG_ADDRESS <- 80000060 (enabled, bus 0, "
       "device 0, function 0, dword 0x18)",
       R"({"ev":"io","t_us":0,"op":"w","width":32,"port":3320,"value":2147483744,"reg":"PCI_CONFIG_ADDRESS"})"});
  cases.push_back({Access(EventKind::Io, false, 8, 0x80, 0x5A),
                   "t=         0us  io    r8  0080 -> 5A",
                   R"({"ev":"io","t_us":0,"op":"r","width":8,"port":128,"value":90})"});
  // 0x1002A has bit 16 set, which reads as ready, and 0x2A below it, which is the value.
  cases.push_back(
      {Readiness(0x1002A, 0),
       "t=         0us  mem   r32 E00B0044 CP_READINESS [0:22.0+044] -> 0001002A (ready, value "
       "0x2A)",
       R"({"ev":"mem","t_us":0,"op":"r","width":32,"addr":3758817348,"value":65578,"reg":"CP_READINESS","pci":"0:22.0","offset":68})"});
  // 0x1C000000 is 0x10000000 plus 6 << 25: the text reads it as answered, with action 6.
  TraceRecord status =
      Access(EventKind::Mem, false, 32, 0xE00B0040, 0x1C000000, FindConfigRegister(kCp, 0x40));
  status.config = true;
  status.pci = kCp;
  status.offset = 0x40;
  cases.push_back(
      {status,
       "t=         0us  mem   r32 E00B0040 CP_STATUS [0:22.0+040] -> 1C000000 (answered, action 6: "
       "global reset)",
       R"({"ev":"mem","t_us":0,"op":"r","width":32,"addr":3758817344,"value":469762048,"reg":"CP_STATUS","pci":"0:22.0","offset":64})"});
  // Text pads a value to its access width, so 0xFF in 16 bits is 00FF, while an 8-bit value has
  // two digits.
  cases.push_back({Access(EventKind::Mem, true, 16, 0xFED70010, 0xFF),
                   "t=         0us  mem   w16 FED70010 <- 00FF",
                   R"({"ev":"mem","t_us":0,"op":"w","width":16,"addr":4275503120,"value":255})"});
  cases.push_back(
      {Access(EventKind::Io, true, 8, 0xCF9, 0x0E, FindPortRegister(0xCF9)),
       "t=         0us  io    w8  0CF9 RESET_CONTROL <- 0E (system reset, reset, full reset)",
       R"({"ev":"io","t_us":0,"op":"w","width":8,"port":3321,"value":14,"reg":"RESET_CONTROL"})"});
  cases.push_back({Stall(1000, 0), "t=         0us  ppi   Stall 1000us (caller)",
                   R"({"ev":"ppi","t_us":0,"fn":"Stall","us":1000,"pei_services":"caller"})"});
  TraceRecord ret = Rec(EventKind::Ret, 1000);
  ret.fn = TraceFn::WaitForCoprocessorReady;
  ret.value = 42;
  cases.push_back({ret, "t=      1000us  ret   WaitForCoprocessorReady = 42",
                   R"({"ev":"ret","t_us":1000,"fn":"WaitForCoprocessorReady","value":42})"});
  TraceRecord notify = Call(TraceFn::NotifyMemoryReady, 1000);
  notify.memoryStatus = 1;
  notify.doorbellValue = 0xABCD;
  cases.push_back(
      {notify,
       "t=      1000us  call  NotifyMemoryReady(pei_services=entry, this=ppi, "
       "memory_status=0x01, doorbell_value=0x0000ABCD, doorbell_mode=0x00000000)",
       R"({"ev":"call","t_us":1000,"fn":"NotifyMemoryReady","args":{"pei_services":"entry","this":"ppi","memory_status":1,"doorbell_value":43981,"doorbell_mode":0}})"});
  TraceRecord action = Call(TraceFn::PerformCoprocessorAction, 1000);
  action.peiServices = ServicesRef::Other;
  action.action = 6;
  cases.push_back(
      {action, "t=      1000us  call  PerformCoprocessorAction(pei_services=other, action=0x06)",
       R"({"ev":"call","t_us":1000,"fn":"PerformCoprocessorAction","args":{"pei_services":"other","action":6}})"});
  TraceRecord locate = Rec(EventKind::Pei, 1000);
  locate.fn = TraceFn::LocatePpi;
  locate.peiServices = ServicesRef::Caller;
  locate.status = TraceStatus{14, true};
  locate.hasGuid = true;
  std::copy(kOtherGuid, kOtherGuid + 16, locate.guid);
  cases.push_back(
      {locate,
       "t=      1000us  pei   LocatePpi 12345678-9ABC-DEF0-1234-56789ABCDEF0 #0 from caller -> "
       "EFI_NOT_FOUND",
       R"({"ev":"pei","t_us":1000,"fn":"LocatePpi","pei_services":"caller","status":"EFI_NOT_FOUND","guid":"12345678-9ABC-DEF0-1234-56789ABCDEF0","instance":0})"});
  TraceRecord create = Rec(EventKind::Pei, 1000);
  create.fn = TraceFn::CreateHob;
  create.peiServices = ServicesRef::Unknown;
  // Code 0x2A prints as a number, with the error flag as the top bit: 0x8000002A. Code 14 above
  // prints by name, as EFI_NOT_FOUND.
  create.status = TraceStatus{0x2A, true};
  create.hobType = 4;
  create.hobLength = 48;
  cases.push_back(
      {create,
       "t=      1000us  pei   CreateHob type=0x0004 length=0x0030 from unknown -> "
       "EFI_STATUS_0x8000002A",
       R"({"ev":"pei","t_us":1000,"fn":"CreateHob","pei_services":"unknown","status":"EFI_STATUS_0x8000002A","type":4,"length":48})"});
  TraceRecord check = Rec(EventKind::Ret, 1000);
  check.fn = TraceFn::CheckCoprocessorBootStatus;
  check.flag = 1;
  cases.push_back(
      {check, "t=      1000us  ret   CheckCoprocessorBootStatus = EFI_SUCCESS, flag=0x01",
       R"({"ev":"ret","t_us":1000,"fn":"CheckCoprocessorBootStatus","value":"EFI_SUCCESS","flag":1})"});
  TraceRecord notifyReset = Rec(EventKind::Ppi, 1000);
  notifyReset.fn = TraceFn::NotifyResetType;
  notifyReset.resetType = 2;
  cases.push_back({notifyReset, "t=      1000us  ppi   NotifyResetType(0x2)",
                   R"({"ev":"ppi","t_us":1000,"fn":"NotifyResetType","args":[2]})"});
  TraceRecord prepare = Rec(EventKind::Ppi, 1000);
  prepare.fn = TraceFn::PrepareForReset;
  cases.push_back({prepare, "t=      1000us  ppi   PrepareForReset()",
                   R"({"ev":"ppi","t_us":1000,"fn":"PrepareForReset","args":[]})"});
  TraceRecord reset = Rec(EventKind::PlatformReset, 1000);
  reset.resetKind = ResetKind::Global;
  cases.push_back({reset, "t=      1000us  reset global",
                   R"({"ev":"platform_reset","t_us":1000,"kind":"global"})"});
  // The record for the HOB list keeps only pointers to these arrays, and it is returned to the
  // caller, so they must be static to outlive this call.
  static const uint8_t kData[] = {0x01, 0x02};
  static TraceHob hobs[2];
  hobs[0].type = 1;
  hobs[0].length = 56;
  hobs[1].type = 4;
  // 26 bytes are an 8-byte HOB header, a 16-byte name and the 2 data bytes.
  hobs[1].length = 26;
  hobs[1].hasName = true;
  const uint8_t doorbellHob[16] = {0x97, 0xF0, 0x94, 0x1E, 0xCD, 0x5A, 0x89, 0x40,
                                   0xB2, 0xE3, 0xB9, 0xA5, 0xC8, 0x79, 0xA7, 0x0C};
  std::copy(doorbellHob, doorbellHob + 16, hobs[1].name);
  hobs[1].data = kData;
  hobs[1].dataSize = 2;
  TraceRecord hobList = Rec(EventKind::Hobs, 4999000);
  hobList.hobs = hobs;
  hobList.hobCount = 2;
  cases.push_back(
      {hobList,
       "t=   4999000us  hobs  2 HOBs\n"
       "                      type=0x0001 length=0x0038\n"
       "                      type=0x0004 length=0x001A DOORBELL_HOB data=0102",
       R"({"ev":"hobs","t_us":4999000,"list":[{"type":1,"length":56,"name":null},{"type":4,"length":26,"name":"1E94F097-5ACD-4089-B2E3-B9A5C879A70C","data":"0102"}]})"});
  TraceRecord end = Rec(EventKind::End, 4999000);
  end.reason = EndReason::InstallFailed;
  cases.push_back({end, "t=   4999000us  end   install_failed",
                   R"({"ev":"end","t_us":4999000,"reason":"install_failed"})"});
  TraceRecord fault = Rec(EventKind::Fault, 7);
  fault.what = "stopped \"here\"\n\x01";
  fault.hasCallFn = true;
  fault.fn = TraceFn::NotifyMemoryReady;
  fault.hasEip = true;
  fault.eip = 0xFFF00123;
  cases.push_back(
      {fault,
       "t=         7us  fault stopped \"here\"\\x0A\\x01 (in NotifyMemoryReady, EIP 0xFFF00123)",
       R"({"ev":"fault","t_us":7,"what":"stopped \"here\"\n\u0001","fn":"NotifyMemoryReady","eip":4293919011})"});
  return cases;
}

TEST(TraceFormat, EveryEventHasItsTextLineAndItsJsonObject) {
  for (const Case &c : Cases()) {
    EXPECT_EQ(TextLine(c.record), c.text);
    std::string json;
    AppendJson(c.record, json);
    EXPECT_EQ(json, c.json);
    // `cpboot-vp diff` shows the JSON object as its text line (the register that 0xCF8 selects
    // is the text's own: no JSON field holds it).
    if (c.record.selected == nullptr) {
      // Starts from the expected JSON, not from `json`, so a mistake in the writer can neither
      // hide nor cause a failure here. value_or turns a missing result into a string that matches
      // no case.
      EXPECT_EQ(TextLineOfJson(c.json).value_or("(none)"), c.text) << c.json;
    }
  }
}

// Numbers in JSON are plain decimals at every length and bit length, from 0 to 2^64 - 1.
TEST(TraceFormat, JsonNumbersAtEveryLength) {
  std::vector<uint64_t> values{0, UINT64_MAX};
  // Takes the values around each power of ten, where the digit count changes: p = 100 gives 99,
  // 100, 101 and 999. The bound stops at p = 10^18, so 10 * p never wraps around.
  for (uint64_t p = 1; p <= UINT64_MAX / 10; p *= 10) {
    values.insert(values.end(), {p - 1, p, p + 1, 10 * p - 1});
  }
  // Stops at 63 because shifting a 64-bit value by 64 is undefined.
  for (unsigned bit = 1; bit < 64; ++bit) {
    values.insert(values.end(), {(1ull << bit) - 1, 1ull << bit});
  }
  for (const uint64_t v : values) {
    TraceRecord r = Rec(EventKind::Ppi, v);
    r.fn = TraceFn::Stall;
    // The second number mirrors the first, so small values of `v` test 20-digit output in the same
    // record: v = 0 gives 18446744073709551615.
    r.us = UINT64_MAX - v;
    std::string json;
    AppendJson(r, json);
    EXPECT_EQ(json, "{\"ev\":\"ppi\",\"t_us\":" + std::to_string(v) + ",\"fn\":\"Stall\",\"us\":" +
                        std::to_string(UINT64_MAX - v) + ",\"pei_services\":\"entry\"}");
  }
}

// Every event of every golden trace has its text line for `cpboot-vp diff`.
TEST(TraceFormat, EveryGoldenEventHasItsTextLine) {
  size_t events = 0;
  for (const auto &entry : std::filesystem::directory_iterator(CPBOOT_SCENARIOS)) {
    const std::string path = entry.path().string();
    // The suffix is 15 characters long. The size test must come first: for a shorter path the
    // subtraction would wrap around and compare would throw.
    if (path.size() < 15 || path.compare(path.size() - 15, 15, ".expected.jsonl") != 0) {
      continue;
    }
    std::ifstream in(path);
    for (std::string line; std::getline(in, line); ++events) {
      EXPECT_TRUE(TextLineOfJson(line).has_value()) << path << ": " << line;
    }
  }
  // Without a lower bound, a directory with no golden traces, or files that do not open, would
  // pass with nothing checked.
  EXPECT_GT(events, 100u);
}

TEST(TraceFormat, ALineThatIsNoEventOfTheToolsHasNoTextLine) {
  // After the first rows, which are no JSON objects, come objects that each break a rule, some
  // just past a limit: port 65536 needs 17 bits, address 4294967296 is 2^32, PCI device 32 is one
  // past 31 and offset 4096 one past 4095.
  const char *const lines[] = {
      "",
      "not json",
      "[1,2]",
      R"({"t_us":0})",
      R"({"ev":"wires","t_us":0})",
      R"({"ev":"end","t_us":-1,"reason":"done"})",
      R"({"ev":"end","t_us":0,"reason":"later"})",
      R"({"ev":"mem","t_us":0,"op":"r","width":12,"addr":0,"value":0})",
      R"({"ev":"mem","t_us":0,"op":"r","width":8,"addr":0,"value":0,"reg":"CP_NOTHING"})",
      R"({"ev":"mem","t_us":0,"op":"r","width":32,"addr":4294967296,"value":0})",
      R"({"ev":"io","t_us":0,"op":"w","width":8,"port":65536,"value":0})",
      R"({"ev":"mem","t_us":0,"op":"r","width":32,"addr":0,"value":0,"pci":"0:32.0","offset":0})",
      R"({"ev":"mem","t_us":0,"op":"r","width":32,"addr":0,"value":0,"pci":"0:22.0x","offset":0})",
      R"({"ev":"mem","t_us":0,"op":"r","width":32,"addr":0,"value":0,"pci":"0:22.","offset":0})",
      R"({"ev":"mem","t_us":0,"op":"r","width":32,"addr":0,"value":0,"pci":"0:22.0","offset":4096})",
      R"({"ev":"cpu","t_us":0,"op":"sti","insn":"\u001b[2J"})",
      R"({"ev":"pei","t_us":0,"fn":"LocatePpi","pei_services":"entry","status":"EFI_SUCCESS","guid":"1F4C6F90","instance":0})",
      R"({"ev":"hobs","t_us":0,"list":[{"type":4,"length":32,"name":"1E94F097-5ACD-4089-B2E3-B9A5C879A70C","data":"3g"}]})",
      R"({"ev":"ret","t_us":0,"fn":"NotifyMemoryReady","value":"EFI_NOTHING"})",
      R"({"ev":"end","t_us":0,"reason":"done","x":[[[[[[[[[[1]]]]]]]]]]})",
  };
  for (const char *line : lines) {
    EXPECT_FALSE(TextLineOfJson(line).has_value()) << line;
  }
}

// What was written to the temporary file `f`, which it closes.
std::string WrittenTo(std::FILE *f) {
  // Goes back to the start; C also requires a flush or a reposition between writing a stream and
  // reading it.
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
  }
  // Closing a file from std::tmpfile also deletes it, so `f` must not be used afterwards.
  std::fclose(f);
  return out;
}

// Runs `records` through a text sink and returns what it wrote.
std::string Text(const std::vector<TraceRecord> &records, FormatOptions options = {}) {
  std::FILE *f = std::tmpfile();
  {
    // The inner block ends the sink's life before the file is read and closed, so the sink never
    // holds a closed file.
    TextSink sink(f, options);
    for (const TraceRecord &r : records) {
      sink.onEvent(r);
    }
    sink.onFinish();
  }
  return WrittenTo(f);
}

// Runs `records` through a JSON Lines sink and returns what it wrote.
std::string Jsonl(const std::vector<TraceRecord> &records) {
  std::FILE *f = std::tmpfile();
  {
    JsonlSink sink(f);
    for (const TraceRecord &r : records) {
      sink.onEvent(r);
    }
    sink.onFinish();
  }
  return WrittenTo(f);
}

// The sink writes a line again from what it wrote for the last access or PPI call when only the
// time differs: each record here repeats the one before it but for one field (or none), and
// every line is the record's own.
TEST(TraceFormat, JsonlLinesOfRepeatedEventsAreTheirOwn) {
  std::vector<TraceRecord> records;
  // Copies the last record, moves it on by 10us, applies one change and appends it. Changes add
  // up, since each copy starts from the record before: once `write` is set, the later accesses
  // made this way are writes too.
  auto again = [&](auto change) {
    TraceRecord r = records.back();
    r.tUs += 10;
    change(r);
    records.push_back(r);
  };
  records.push_back(Readiness(0, 0));
  again([](TraceRecord &) {});
  again([](TraceRecord &r) { r.value = 1; });
  again([](TraceRecord &r) { r.write = true; });
  again([](TraceRecord &r) { r.width = 16; });
  again([](TraceRecord &r) { r.addr += 4; });
  again([](TraceRecord &r) { r.reg = FindConfigRegister(kCp, 0x48); });
  again([](TraceRecord &r) { r.offset = 0x48; });
  // 0x48 and 0x1048 agree in their low 12 bits, so a comparison of only those bits would repeat
  // the wrong line.
  again([](TraceRecord &r) { r.offset = 0x1048; });
  again([](TraceRecord &r) { r.pci = PciFunction{0, 31, 0}; });
  again([](TraceRecord &r) { r.config = false; });
  again([](TraceRecord &r) { r.reg = nullptr; });
  again([](TraceRecord &r) { r.kind = EventKind::Io; });
  again([](TraceRecord &r) { r.addr = 0xCF8; });
  records.push_back(Stall(1000, 200));
  again([](TraceRecord &) {});
  again([](TraceRecord &r) { r.us = 999; });
  again([](TraceRecord &r) { r.peiServices = ServicesRef::Unknown; });
  again([](TraceRecord &r) { r.fn = TraceFn::NotifyResetType; });
  again([](TraceRecord &r) { r.resetType = 2; });
  again([](TraceRecord &r) { r.fn = TraceFn::PrepareForReset; });
  // Stall again, with 999us and unknown services still in the copy, after lines for two other
  // functions came between.
  again([](TraceRecord &r) { r.fn = TraceFn::Stall; });
  // Accesses and Stalls in turn, as a polling loop makes them, and other events between.
  for (uint64_t i = 0; i < 3; ++i) {
    // i / 2 gives the values 0, 0 and 1, so the second read repeats the first and the third
    // differs.
    records.push_back(Readiness(static_cast<uint32_t>(i / 2), 300 + i));
    records.push_back(Stall(1000, 300 + i));
    records.push_back(Rec(EventKind::Cpu, 300 + i));
  }
  std::string expected;
  for (const TraceRecord &r : records) {
    AppendJson(r, expected);
    expected += '\n';
  }
  EXPECT_EQ(Jsonl(records), expected);
}

// A readiness wait that polls three times in vain after its first read, then gives up.
std::vector<TraceRecord> TimedOutWait() {
  std::vector<TraceRecord> r{Call(TraceFn::WaitForCoprocessorReady, 0), Readiness(0, 0)};
  // Each pass stalls and then reads: stalls at 0, 1000 and 2000us, reads at 1000, 2000 and 3000us.
  // With the read before the loop that makes 4 reads and 3 stalls.
  for (uint64_t i = 0; i < 3; ++i) {
    r.push_back(Stall(1000, i * 1000));
    r.push_back(Readiness(0, (i + 1) * 1000));
  }
  TraceRecord ret = Rec(EventKind::Ret, 3000);
  ret.fn = TraceFn::WaitForCoprocessorReady;
  r.push_back(ret);
  return r;
}

// Cuts the text before the blank line that opens the summary and keeps the newline of the last
// event line. With no summary, find gives npos and the whole text is returned.
std::string Body(const std::string &text) {
  return text.substr(0, text.find("\nsummary\n"));
}

TEST(TraceFormat, TextFoldsRepeatedPollIterationsAndMarksATimeout) {
  // The repeated pair is a read and the stall after it, at 0, 1000 and 2000us: one pair is printed
  // and the fold line counts 3 in all. The read at 3000us has no stall after it, so it gets its
  // own line.
  EXPECT_EQ(
      Body(Text(TimedOutWait())),
      "t=         0us  call  WaitForCoprocessorReady(pei_services=entry, this=ppi)\n"
      "t=         0us  mem   r32 E00B0044 CP_READINESS [0:22.0+044] -> 00000000 (not ready, value "
      "0)\n"
      "t=         0us  ppi   Stall 1000us (caller)\n"
      "t=      2000us  fold  the 2 lines above 3 times in all, t=0us to 2000us\n"
      "t=      3000us  mem   r32 E00B0044 CP_READINESS [0:22.0+044] -> 00000000 (not ready, value "
      "0)\n"
      "t=      3000us  wait  timeout: CP_READINESS still not ready, value 0 after 4 reads and 3 "
      "stalls, t=0us to 3000us\n"
      "t=      3000us  ret   WaitForCoprocessorReady = 0\n");

  FormatOptions every;
  every.fold = false;
  const std::string unfolded = Body(Text(TimedOutWait(), every));
  EXPECT_EQ(unfolded.find("fold"), std::string::npos);
  EXPECT_NE(unfolded.find("wait  timeout"), std::string::npos);

  FormatOptions only;
  // `call` also keeps the ret lines. The hidden reads and stalls are still counted, as the wait
  // line with its 4 reads and 3 stalls shows.
  only.only = {"call"};
  EXPECT_EQ(
      Body(Text(TimedOutWait(), only)),
      "t=         0us  call  WaitForCoprocessorReady(pei_services=entry, this=ppi)\n"
      "t=      3000us  wait  timeout: CP_READINESS still not ready, value 0 after 4 reads and 3 "
      "stalls, t=0us to 3000us\n"
      "t=      3000us  ret   WaitForCoprocessorReady = 0\n");
}

TEST(TraceFormat, AWaitThatEndsReadyIsNoTimeoutAndTheSummaryCountsTheRun) {
  std::vector<TraceRecord> r = TimedOutWait();
  // Goes in before the ret record, which is last, so the wait stalls once more and then reads
  // ready. 0x10007 has bit 16 set and the value 7.
  r.insert(r.end() - 1, {Stall(1000, 3000), Readiness(0x10007, 4000)});
  r.back().tUs = 4000;
  r.back().value = 7;
  TraceRecord end = Rec(EventKind::End, 4000);
  r.push_back(end);
  const std::string text = Text(r);
  EXPECT_EQ(text.find("timeout"), std::string::npos) << text;
  // The new stall completes a fourth pair: the read at 3000us, printed alone in the timeout test,
  // is now folded with the stall at 3000us.
  EXPECT_NE(text.find("the 2 lines above 4 times in all, t=0us to 3000us"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nsummary\n  WaitForCoprocessorReady     7\n  Stall calls     4, 4000us"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  ended           done: every call returned\n"), std::string::npos) << text;
}

} // namespace
} // namespace vp
