/*
 * Checks the two written forms of a trace: aligned text for people and one JSON object per line.
 * SampleTrace gathers events with differing fields, and the first test compares their whole text
 * with one literal, so an event and its expected line have to change together. The second test
 * uses its own two events, enough to fix key order and line ends. Both write to a string stream.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "trace/TraceFormat.h"

namespace vp {
namespace {

Trace SampleTrace() {
  Trace t;
  // Fields are given as JSON text; the line breaks inside the raw strings fall between tokens,
  // where JSON ignores them.
  auto add = [&t](const char *ev, uint64_t us, const char *fields) {
    t.add(ev, us, Json::parse(fields));
  };
  add("call", 0,
      R"({"fn":"CoprocessorBootPeiEntry","args":{"FileHandle":"null","pei_services":"entry"}})");
  // This GUID has a known name and prints as COPROCESSOR_BOOT_PPI; the one given to LocatePpi
  // below has none and prints as it stands.
  add("pei", 0,
      R"({"fn":"InstallPpi","pei_services":"entry","status":"EFI_SUCCESS",
          "guid":"794a0deb-c971-4e7b-8af2-d0bf3cca2698"})");
  add("cpu", 0, R"({"op":"cli"})");
  // JSON has no hex numbers, so values here are decimal: port 3320 prints as 0CF8 and 2147483744
  // as 80000060.
  add("io", 0,
      R"({"op":"w","width":32,"port":3320,"value":2147483744,"reg":"PCI_CONFIG_ADDRESS"})");
  // The io line has no place of its own for "note", so it follows at the end as note=extra.
  add("io", 0, R"({"op":"r","width":8,"port":128,"value":90,"note":"extra"})");
  add("mem", 0,
      R"({"op":"r","width":32,"addr":3758817348,"value":65578,"reg":"CP_READINESS",
          "pci":"0:22.0","offset":68})");
  // Without "reg" the line shows just the address, and the value is padded to the access width:
  // 255 in 16 bits is 00FF.
  add("mem", 0, R"({"op":"w","width":16,"addr":4275503120,"value":255})");
  add("ppi", 0, R"({"fn":"Stall","us":1000,"pei_services":"caller"})");
  // A numeric return value stays decimal, unlike the hex used for register values.
  add("ret", 1000, R"({"fn":"WaitForCoprocessorReady","value":42})");
  // The digits depend on the argument: memory_status 1 prints as 0x01, but doorbell_value 43981 as
  // 0x0000ABCD.
  add("call", 1000,
      R"({"fn":"NotifyMemoryReady","args":{"pei_services":"entry","this":"ppi",
          "memory_status":1,"doorbell_value":43981,"doorbell_mode":0}})");
  add("pei", 1000,
      R"({"fn":"LocatePpi","pei_services":"caller","status":"EFI_NOT_FOUND",
          "guid":"12345678-9ABC-DEF0-1234-56789ABCDEF0","instance":0})");
  add("pei", 1000,
      R"({"fn":"CreateHob","pei_services":"caller","status":"EFI_SUCCESS","type":4,"length":48})");
  add("ret", 1000, R"({"fn":"CheckCoprocessorBootStatus","value":"EFI_SUCCESS","flag":1})");
  // Arguments in an array have no names, so only their values print; an empty array leaves bare
  // parentheses.
  add("ppi", 1000, R"({"fn":"NotifyResetType","args":[1]})");
  add("ppi", 1000, R"({"fn":"PrepareForReset","args":[]})");
  add("platform_reset", 1000, R"({"kind":"warm"})");
  // The null name is left out of the text, while the GUID of the second entry is replaced by
  // DOORBELL_HOB.
  add("hobs", 4999000,
      R"({"list":[{"type":1,"length":56,"name":null},
                  {"type":4,"length":32,"name":"1E94F097-5ACD-4089-B2E3-B9A5C879A70C",
                   "data":"0102"}]})");
  add("end", 4999000, R"({"reason":"reset"})");
  // This event prints its fields as name=value with numbers in hex, so 16 becomes 0x10.
  add("note", 4999000, R"({"detail":16})");
  return t;
}

TEST(TraceFormat, TextHasOneReadableLinePerEvent) {
  std::ostringstream out;
  WriteText(SampleTrace(), out);
  // Times are right-aligned in ten columns, and the lines under "hobs" are indented 22 columns to
  // start below the event's details.
  EXPECT_EQ(out.str(),
            "t=         0us  call  CoprocessorBootPeiEntry(FileHandle=null, pei_services=entry)\n"
            "t=         0us  pei   InstallPpi COPROCESSOR_BOOT_PPI from entry -> EFI_SUCCESS\n"
            "t=         0us  cpu   cli\n"
            "t=         0us  io    w32 0CF8 PCI_CONFIG_ADDRESS <- 80000060\n"
            "t=         0us  io    r8  0080 -> 5A note=extra\n"
            "t=         0us  mem   r32 E00B0044 CP_READINESS [0:22.0+044] -> 0001002A\n"
            "t=         0us  mem   w16 FED70010 <- 00FF\n"
            "t=         0us  ppi   Stall 1000us (caller)\n"
            "t=      1000us  ret   WaitForCoprocessorReady = 42\n"
            "t=      1000us  call  NotifyMemoryReady(pei_services=entry, this=ppi, "
            "memory_status=0x01, doorbell_value=0x0000ABCD, doorbell_mode=0x00000000)\n"
            "t=      1000us  pei   LocatePpi 12345678-9ABC-DEF0-1234-56789ABCDEF0 #0 from caller "
            "-> EFI_NOT_FOUND\n"
            "t=      1000us  pei   CreateHob type=0x0004 length=0x0030 from caller -> EFI_SUCCESS\n"
            "t=      1000us  ret   CheckCoprocessorBootStatus = EFI_SUCCESS, flag=0x01\n"
            "t=      1000us  ppi   NotifyResetType(0x1)\n"
            "t=      1000us  ppi   PrepareForReset()\n"
            "t=      1000us  reset warm\n"
            "t=   4999000us  hobs  2 HOBs\n"
            "                      type=0x0001 length=0x0038\n"
            "                      type=0x0004 length=0x0020 DOORBELL_HOB data=0102\n"
            "t=   4999000us  end   reset\n"
            "t=   4999000us  note  detail=0x10\n");
}

TEST(TraceFormat, JsonlIsOneCompactObjectPerLineInFieldOrder) {
  Trace t;
  t.add("io", 7, Json::parse(R"({"op":"r","width":8,"port":128,"value":90})"));
  t.add("end", 9, Json::parse(R"({"reason":"done"})"));
  std::ostringstream out;
  WriteJsonl(t, out);
  // The event name and time come first, then the fields as they were given. Sorted keys would put
  // port before width and fail here. The last line ends with a newline too.
  EXPECT_EQ(out.str(),
            "{\"ev\":\"io\",\"t_us\":7,\"op\":\"r\",\"width\":8,\"port\":128,\"value\":90}\n"
            "{\"ev\":\"end\",\"t_us\":9,\"reason\":\"done\"}\n");
}

} // namespace
} // namespace vp
