/*
 * Checks WaitTracker by feeding it made-up trace events and comparing the news that it sends to
 * its listener. Script turns short step names into TraceRecords on a clock that only a Stall
 * moves, the tracker takes the records one by one through onEvent, and Recorder turns each piece
 * of news into a line of text. The first test compares those lines for a table of scripts; the
 * second sends one script through TextSink and searches the text that it wrote to a temporary
 * file.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scenario/RegisterMap.h"
#include "trace/KnownGuids.h"
#include "trace/TextSink.h"
#include "trace/WaitTracker.h"

namespace vp {
namespace {

using K = WaitNews::Kind;

// Builds the events of a call from a short script: "R0" a readiness read of 0, "R+" one that
// reads ready, "S" a Stall, "N" a failed Stall lookup, "W" a write of the host message, "B" a
// boot status read that is not valid, "C" a configuration read of CP_STATUS, "ret" the return.
std::vector<TraceRecord> Script(TraceFn fn, const std::vector<std::string> &steps) {
  std::vector<TraceRecord> out;
  uint64_t t = 0;
  TraceRecord call;
  call.kind = EventKind::Call;
  call.fn = fn;
  out.push_back(call);
  for (const std::string &s : steps) {
    TraceRecord r;
    r.tUs = t;
    if (s == "S") {
      r.kind = EventKind::Ppi;
      r.fn = TraceFn::Stall;
      r.us = 1000;
      // The Stall is stamped with the time at which it starts and the clock moves afterwards:
      // "R0", "S", "R0" gives the times 0, 0 and 1000.
      t += 1000;
    } else if (s == "N") {
      r.kind = EventKind::Pei;
      r.fn = TraceFn::LocatePpi;
      r.hasGuid = true;
      const uint8_t stall[16] = {0x90, 0x6F, 0x4C, 0x1F, 0x6B, 0xB0, 0xD8, 0x48,
                                 0xA2, 0x01, 0xBA, 0xE5, 0xF1, 0xCD, 0x7D, 0x56};
      std::copy(stall, stall + 16, r.guid);
      // An error with code 14 is EFI_NOT_FOUND, the text that the second test expects right before
      // the line about the wait.
      r.status.error = true;
      r.status.code = 14;
    } else if (s == "ret") {
      r.kind = EventKind::Ret;
      r.fn = fn;
    } else {
      r.kind = EventKind::Mem;
      r.width = 32;
      r.config = true;
      r.pci = addrmap::kCoprocessor;
      // A step that matches no other letter gets 0x40, as "C" does, so a new step for another
      // register needs its own case here.
      const uint32_t offset = s[0] == 'R' ? 0x44 : s[0] == 'B' ? 0x48 : s[0] == 'W' ? 0x4C : 0x40;
      r.offset = static_cast<uint16_t>(offset);
      r.addr = 0xE00B0000 + offset;
      r.reg = FindConfigRegister(addrmap::kCoprocessor, offset);
      r.write = s == "W";
      // Just "R+" and "W" carry a value; "R0", "B" and "C" read 0, which the expected news treat
      // as not done yet.
      r.value = s == "R+" ? 0x10005 : s == "W" ? 0x10000000 : 0;
    }
    out.push_back(r);
  }
  return out;
}

struct Recorder : WaitListener {
  std::vector<std::string> seen;
  void onWait(const WaitNews &n) override {
    static const char *const kNames[] = {"began", "iteration", "done", "limit", "not made"};
    // The kind's numeric value indexes kNames, so the names must stay in the order of
    // WaitNews::Kind.
    seen.push_back(std::string(kNames[static_cast<int>(n.kind)]) + " " + n.reg->name +
                   " t=" + std::to_string(n.tUs) + " from " + std::to_string(n.firstUs) +
                   " reads " + std::to_string(n.reads) + " stalls " + std::to_string(n.stalls));
  }
};

// A wait is known only once a read follows a Stall, so "began" already tells of 2 reads and 1
// stall at t=1000, while "from 0" keeps the time of the first read. The same read also gives the
// first iteration.
TEST(WaitTracker, TellsWhereEachWaitBeginsIteratesAndEnds) {
  const struct {
    const char *what;
    TraceFn fn;
    std::vector<std::string> steps;
    std::vector<std::string> news;
  } rows[] = {
      {"a wait at its limit",
       TraceFn::WaitForCoprocessorReady,
       {"R0", "S", "R0", "S", "R0", "ret"},
       {"began CP_READINESS t=1000 from 0 reads 2 stalls 1",
        "iteration CP_READINESS t=1000 from 0 reads 2 stalls 1",
        "iteration CP_READINESS t=2000 from 0 reads 3 stalls 2",
        "limit CP_READINESS t=2000 from 0 reads 3 stalls 2"}},
      {"a wait that reads done",
       TraceFn::WaitForCoprocessorReady,
       {"R0", "S", "R+", "ret"},
       {"began CP_READINESS t=1000 from 0 reads 2 stalls 1",
        "iteration CP_READINESS t=1000 from 0 reads 2 stalls 1",
        "done CP_READINESS t=1000 from 0 reads 2 stalls 1"}},
      {"a first read, a lookup, then the Stall",
       TraceFn::WaitForCoprocessorReady,
       {"R0", "C", "S", "R0", "ret"},
       {"began CP_READINESS t=1000 from 0 reads 2 stalls 1",
        "iteration CP_READINESS t=1000 from 0 reads 2 stalls 1",
        "limit CP_READINESS t=1000 from 0 reads 2 stalls 1"}},
      {"one read ready at once is no wait", TraceFn::WaitForCoprocessorReady, {"R+", "ret"}, {}},
      {"no Stall PPI after the first read",
       TraceFn::WaitForCoprocessorReady,
       {"R0", "C", "N", "ret"},
       {"not made CP_READINESS t=0 from 0 reads 1 stalls 0"}},
      {"no Stall PPI, ready at once", TraceFn::WaitForCoprocessorReady, {"R+", "N", "ret"}, {}},
      {"no Stall PPI, the boot status",
       TraceFn::CheckCoprocessorBootStatus,
       {"B", "N", "ret"},
       {"not made CP_BOOT_STATUS t=0 from 0 reads 1 stalls 0"}},
      {"no Stall PPI: the stand-aside test is no wait, the answer after the message is",
       TraceFn::NotifyMemoryReady,
       {"N", "C", "W", "C", "ret"},
       {"not made CP_STATUS t=0 from 0 reads 1 stalls 0"}},
      {"a register that another service polls is no wait of this one",
       TraceFn::WaitForCoprocessorReady,
       {"N", "B", "ret"},
       {}},
  };
  for (const auto &row : rows) {
    // Each row gets its own recorder and tracker, so a wait left open by one script cannot show up
    // in the next.
    Recorder rec;
    WaitTracker tracker(rec);
    for (const TraceRecord &r : Script(row.fn, row.steps)) {
      tracker.onEvent(r);
    }
    // The whole list is compared, so missing, extra or reordered news fails the row.
    EXPECT_EQ(rec.seen, row.news) << row.what;
  }
}

TEST(WaitTracker, TheTextTraceMarksAWaitNotMadeAndCountsIt) {
  std::FILE *f = std::tmpfile();
  {
    // The block ends the sink's life before the file is rewound, read and closed.
    TextSink sink(f, FormatOptions{});
    for (const TraceRecord &r : Script(TraceFn::WaitForCoprocessorReady, {"R0", "C", "N", "ret"})) {
      sink.onEvent(r);
    }
    sink.onFinish();
  }
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
    text.append(buf, n);
  }
  std::fclose(f);
  // The text searched for spans line breaks: the wait's line must directly follow the failed
  // lookup and come before the return. The script has no Stall, so the times stay 0.
  EXPECT_NE(text.find("EFI_NOT_FOUND\nt=         0us  wait  not made: no Stall PPI to wait for "
                      "CP_READINESS, still not ready, value 0 at t=0us\nt=         0us  ret "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  WaitForCoprocessorReady     0 (a wait could not be made: no Stall PPI)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  waits not made  1: no Stall PPI to wait with\n"), std::string::npos)
      << text;
}

} // namespace
} // namespace vp
