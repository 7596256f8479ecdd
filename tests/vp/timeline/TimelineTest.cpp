// The timeline of a run: its markers, its bounds and what a streaming writer is handed; the
// Perfetto trace's tracks; and the Value Change Dump read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/ScenarioHarness.h"
#include "harness/TimelineRecords.h"
#include "run/Runner.h"
#include "scenario/RegisterMap.h"
#include "scenario/ScenarioParser.h"
#include "timeline/TimelineFormats.h"
#include "timeline/VcdWriter.h"

namespace {

using cpboot_test::AccessOf;
using cpboot_test::CallOf;
using cpboot_test::Readiness;
using cpboot_test::RetOf;
using cpboot_test::RunInto;
using cpboot_test::Source;
using cpboot_test::StallOf;
using cpboot_test::TimelineOf;
using vp::Json;

std::vector<std::string> MarkerLabels(const vp::Timeline &t, vp::MarkerKind kind) {
  std::vector<std::string> out;
  for (const vp::TimelineMarker &m : t.markers) {
    if (m.kind == kind) {
      out.push_back(m.label);
    }
  }
  return out;
}

TEST(Timeline, MarksTimeoutsDoorbellAndReset) {
  struct Case {
    const char *scenario;
    std::vector<std::string> timeouts;
    size_t doorbellWrites;
    std::vector<std::string> resets;
  };
  const std::vector<Case> cases = {
      {"scenarios/boot-per-pin-gpio.toml", {}, 4, {}},
      {"bench/wait-ready-timeout.toml", {"timeout: CP_READINESS after 5001 polls"}, 0, {}},
      {"bench/boot-status-timeout.toml", {"timeout: CP_BOOT_STATUS after 51 polls"}, 0, {}},
      {"scenarios/memory-ready-cold-reset.toml", {}, 0, {"reset: cold"}},
  };
  for (const Case &c : cases) {
    const vp::Timeline t = TimelineOf(c.scenario);
    EXPECT_EQ(MarkerLabels(t, vp::MarkerKind::Timeout), c.timeouts) << c.scenario;
    EXPECT_EQ(MarkerLabels(t, vp::MarkerKind::Doorbell).size(), c.doorbellWrites) << c.scenario;
    EXPECT_EQ(MarkerLabels(t, vp::MarkerKind::Reset), c.resets) << c.scenario;
  }
}

TEST(Timeline, KeepsABoundedNumberOfAccessesAndFlagChangesAndCountsTheRest) {
  vp::TimelineBuilder b(false);
  const vp::TraceRecord read = AccessOf(0, false, 0xFED70044, 1, vp::FindDoorbellRegister(0x44));
  vp::TraceRecord cli;
  cli.kind = vp::EventKind::Cpu;
  for (size_t i = 0; i < vp::kMaxTimelineAccesses + 3; ++i) {
    b.add(read);
  }
  for (size_t i = 0; i < vp::kMaxTimelineFlagChanges + 4; ++i) {
    b.add(cli);
  }
  const vp::Timeline t = b.finish();
  EXPECT_EQ(t.accesses.size(), vp::kMaxTimelineAccesses);
  EXPECT_EQ(t.droppedAccesses, 3u);
  EXPECT_EQ(t.registers.at(0).values.size(), vp::kMaxTimelineAccesses);
  EXPECT_EQ(t.interruptFlag.size(), vp::kMaxTimelineFlagChanges);
  EXPECT_EQ(t.droppedFlagChanges, 4u);
}

// Past the bound on accesses, the waits that run to their limit are still marked (the waits are
// found by the wait tracker, which sees every record).
TEST(Timeline, WaitsPastTheAccessBoundStillEndInTimeouts) {
  vp::TimelineBuilder b(false);
  uint64_t t = 0;
  const auto call = [&] { b.add(CallOf(t, vp::TraceFn::WaitForCoprocessorReady)); };
  const auto ret = [&] { b.add(RetOf(t, vp::TraceFn::WaitForCoprocessorReady)); };
  const auto wait = [&](size_t reads) { // reads of a readiness that never comes, a Stall between
    for (size_t i = 0; i < reads; ++i) {
      if (i > 0) {
        b.add(StallOf(t, 1));
        ++t;
      }
      b.add(AccessOf(t, false, 0xE00B0044, 0, Readiness()));
    }
  };
  call();
  wait(vp::kMaxTimelineAccesses);
  ret();
  call();
  wait(3);
  ret();
  call();
  ASSERT_FALSE(b.keepsAccesses());
  wait(4);
  ret();
  const vp::Timeline tl = b.finish();
  EXPECT_EQ(
      MarkerLabels(tl, vp::MarkerKind::Timeout),
      (std::vector<std::string>{
          "timeout: CP_READINESS after " + std::to_string(vp::kMaxTimelineAccesses) + " polls",
          "timeout: CP_READINESS after 3 polls", "timeout: CP_READINESS after 4 polls"}));
  EXPECT_EQ(tl.droppedAccesses, 7u);
}

// The Stalls of one wait are one span, the count of Stalls kept.
// Stalls are kept one by one (each shows in the picture and the VCD); past the bound, the Stalls
// of a call join its last span.
TEST(Timeline, KeepsStallsOneByOneThenMergesThoseOfACall) {
  const vp::Timeline t = TimelineOf("scenarios/boot-per-pin-gpio.toml");
  EXPECT_EQ(t.stallCount, 11u);
  ASSERT_EQ(t.stalls.size(), 11u);
  for (const vp::TimelineStall &s : t.stalls) {
    EXPECT_EQ(s.count, 1u);
    ASSERT_LT(s.callIndex, t.calls.size());
  }
  vp::TimelineBuilder b(false);
  const uint64_t n = vp::kMaxTimelineStalls + 1000;
  for (uint64_t i = 0; i < n; ++i) {
    b.add(StallOf(i * 10, 10));
  }
  const vp::Timeline long_ = b.finish();
  EXPECT_EQ(long_.stallCount, n);
  ASSERT_EQ(long_.stalls.size(), vp::kMaxTimelineStalls);
  EXPECT_EQ(long_.stalls.back().count, 1001u);
  EXPECT_EQ(long_.stalls.back().startUs + long_.stalls.back().us, n * 10);
}

// What a streaming writer is handed: the parts that the builder keeps without one.
class Recorder : public vp::TimelineObserver {
public:
  std::vector<std::string> calls;
  uint64_t stalls = 0;
  size_t accesses = 0;
  size_t polled = 0;
  std::vector<std::string> markers;
  void onCall(const vp::TimelineCall &c) override {
    calls.push_back(std::string(vp::CallName(c)) + "@" + std::to_string(c.startUs) + "-" +
                    std::to_string(c.endUs));
  }
  void onStall(const vp::TimelineStall &s) override {
    EXPECT_EQ(s.count, 1u);
    ++stalls;
  }
  void onPolled(const vp::TimelineRegister &, uint64_t, uint32_t) override { ++polled; }
  void onAccess(const vp::TimelineAccess &, const vp::TimelineRegister &) override { ++accesses; }
  void onMarker(const vp::TimelineMarker &m) override { markers.push_back(m.label); }
};

TEST(Timeline, StreamsTheSamePartsThatItKeeps) {
  for (const char *rel : {"scenarios/boot-per-pin-gpio.toml", "bench/wait-ready-timeout.toml",
                          "scenarios/memory-ready-cold-reset.toml"}) {
    const vp::Timeline kept = TimelineOf(rel);
    Recorder r;
    vp::TimelineSink sink(&r);
    RunInto(sink, vp::ParseScenarioFile(Source(rel)));
    const vp::Timeline streamed = sink.timeline();
    std::vector<std::string> calls;
    for (const vp::TimelineCall &c : kept.calls) {
      calls.push_back(std::string(vp::CallName(c)) + "@" + std::to_string(c.startUs) + "-" +
                      std::to_string(c.endUs));
    }
    std::vector<std::string> markers;
    for (const vp::TimelineMarker &m : kept.markers) {
      markers.push_back(m.label);
    }
    std::sort(markers.begin(), markers.end());
    std::sort(r.markers.begin(), r.markers.end());
    size_t polled = 0;
    for (const vp::TimelineRegister &reg : kept.registers) {
      polled += reg.polled ? 1 : 0;
    }
    EXPECT_EQ(r.calls, calls) << rel;
    EXPECT_EQ(r.stalls, kept.stallCount) << rel;
    EXPECT_EQ(r.accesses, kept.accesses.size()) << rel;
    EXPECT_EQ(r.polled, polled) << rel;
    EXPECT_EQ(r.markers, markers) << rel;
    // and keeps no more than the summary
    EXPECT_TRUE(streamed.accesses.empty() && streamed.stalls.empty() && streamed.markers.empty())
        << rel;
    EXPECT_LE(streamed.calls.size(), 1u) << rel;
    EXPECT_EQ(streamed.stallCount, kept.stallCount) << rel;
    EXPECT_EQ(streamed.endUs, kept.endUs) << rel;
  }
}

TEST(Perfetto, TracksOfTheDemo) {
  const std::string rel = "scenarios/boot-per-pin-gpio.toml";
  const vp::Scenario scenario = vp::ParseScenarioFile(Source(rel));
  const vp::Trace jsonl = cpboot_test::RunText(
      [&] {
        std::ifstream f(Source(rel));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
      }(),
      vp::TargetKind::Native);

  vp::RegisterTimelineFormats();
  std::FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    std::unique_ptr<vp::TraceSink> sink = vp::FindTraceFormat("perfetto")->make(out, {});
    RunInto(*sink, scenario);
  }
  std::string text(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  ASSERT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
  std::fclose(out);
  const Json doc = Json::parse(text);

  std::vector<std::string> calls;
  size_t stalls = 0, accesses = 0, readinessCounters = 0;
  Json lastReadiness;
  for (const Json &e : doc["traceEvents"]) {
    // Every event has its category: the viewers filter and colour by it.
    EXPECT_TRUE(e.contains("cat") && e["cat"].is_string() && !e["cat"].get<std::string>().empty())
        << e.dump();
    if (e["ph"] == "X" && e["cat"] == "call") {
      calls.push_back(e["name"].get<std::string>() + "=" + e["args"]["result"].dump());
      EXPECT_TRUE(e["args"]["args"].is_object());
    } else if (e["ph"] == "X" && e["cat"] == "stall") {
      ++stalls;
    } else if (e["ph"] == "i" && (e["cat"] == "mem" || e["cat"] == "io")) {
      ++accesses;
      EXPECT_TRUE(e["args"].contains("value") && e["args"].contains("width")) << e.dump();
    } else if (e["ph"] == "C" && e["name"] == "CP_READINESS") {
      ++readinessCounters;
      lastReadiness = e;
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"CoprocessorBootPeiEntry=\"EFI_SUCCESS\"",
                                             "WaitForCoprocessorReady=5",
                                             "CheckCoprocessorBootStatus=\"EFI_SUCCESS\"",
                                             "NotifyMemoryReady=\"EFI_SUCCESS\""}));
  EXPECT_EQ(stalls, cpboot_test::StallCount(jsonl.events()));
  EXPECT_EQ(accesses,
            cpboot_test::Events(jsonl, "mem").size() + cpboot_test::Events(jsonl, "io").size());
  EXPECT_EQ(readinessCounters, 4u); // polled: a counter at every read
  EXPECT_EQ(lastReadiness["ts"], 3000);
  EXPECT_EQ(lastReadiness["args"]["value"], 0x10005);
}

// A Value Change Dump read back: its signals and every change of each, checked as it is read
// (standard types only, declared identifiers, values no wider than their signal, time never
// going back). `error` says what is wrong, empty when nothing is.
struct Vcd {
  std::map<std::string, std::string> idOf; // signal name -> identifier
  std::map<std::string, unsigned> widthOf; // identifier -> width
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> changes; // by identifier
  std::string timescale;
  std::string error;

  const std::vector<std::pair<uint64_t, std::string>> &of(const std::string &name) const {
    static const std::vector<std::pair<uint64_t, std::string>> kNone;
    auto id = idOf.find(name);
    if (id == idOf.end()) {
      return kNone;
    }
    auto c = changes.find(id->second);
    return c == changes.end() ? kNone : c->second;
  }
  // The last value of a vector signal as a number (x or z count as 0).
  uint64_t last(const std::string &name) const {
    const auto &c = of(name);
    return c.empty() ? 0 : std::strtoull(c.back().second.c_str() + 1, nullptr, 2);
  }
};

Vcd ReadVcd(const std::string &text) {
  Vcd v;
  std::istringstream in(text);
  std::string tok;
  bool body = false;
  uint64_t now = 0;
  auto fail = [&v](const std::string &what) {
    if (v.error.empty()) {
      v.error = what;
    }
  };
  auto change = [&](const std::string &id, const std::string &value) {
    auto w = v.widthOf.find(id);
    if (w == v.widthOf.end()) {
      fail("change of an undeclared identifier " + id);
    } else if (value.size() - (value[0] == 'b' ? 1 : 0) > w->second) {
      fail("value " + value + " wider than " + id);
    }
    v.changes[id].emplace_back(now, value);
  };
  while (in >> tok) {
    if (!body) {
      if (tok == "$var") {
        std::string type, width, id, name, end;
        in >> type >> width >> id >> name >> end;
        if (type != "wire" && type != "reg" && type != "integer" && type != "event") {
          fail("non-standard type " + type);
        }
        if (end != "$end") {
          fail("$var " + name + " not ended");
        }
        v.idOf[name] = id;
        v.widthOf[id] = static_cast<unsigned>(std::stoul(width));
      } else if (tok == "$timescale") {
        in >> v.timescale;
      } else if (tok == "$enddefinitions") {
        body = true;
      }
      continue;
    }
    if (tok[0] == '#') {
      const uint64_t t = std::stoull(tok.substr(1));
      if (t < now) {
        fail("time goes back at " + tok);
      }
      now = t;
    } else if (tok == "$dumpvars" || tok == "$end") {
    } else if (tok[0] == 'b') {
      std::string id;
      in >> id;
      if (tok.find_first_not_of("01xz", 1) != std::string::npos) {
        fail("bad vector value " + tok);
      }
      change(id, tok);
    } else if (std::strchr("01xz", tok[0]) != nullptr) {
      change(tok.substr(1), tok.substr(0, 1));
    } else {
      fail("unknown token " + tok);
    }
  }
  if (!body) {
    fail("no $enddefinitions");
  }
  return v;
}

std::string VcdOf(const std::string &rel) {
  std::ostringstream s;
  vp::WriteVcd(TimelineOf(rel), s);
  return s.str();
}

// Every poll shows as a step of its register's access counter, each Stall as a pulse of
// `stall`, each wait that ran to its limit as a step of `timeouts`; time is in microseconds as
// the run had it; and `seq` gives the trace line of every event at one instant, in order.
TEST(Vcd, CountersShowEveryAccessStallAndTimeout) {
  struct Case {
    const char *scenario;
    const char *polled; // a register that the run accesses
    uint64_t timeouts;
    const char *reset; // the reset signal's last value
  };
  const std::vector<Case> cases = {
      {"scenarios/boot-per-pin-gpio.toml", "CP_READINESS", 0, "0"},
      {"bench/wait-ready-timeout.toml", "CP_READINESS", 1, "0"},
      {"bench/boot-status-timeout.toml", "CP_BOOT_STATUS", 1, "0"},
      {"bench/action-global-reset.toml", "LPC_AC", 0, "0"},
      {"scenarios/memory-ready-cold-reset.toml", "CP_STATUS", 0, "1"},
  };
  for (const Case &c : cases) {
    const Vcd v = ReadVcd(VcdOf(c.scenario));
    ASSERT_EQ(v.error, "") << c.scenario;
    EXPECT_EQ(v.timescale, "1us") << c.scenario;
    const vp::Trace jsonl = cpboot_test::RunText(
        [&] {
          std::ifstream f(Source(c.scenario));
          std::stringstream s;
          s << f.rdbuf();
          return s.str();
        }(),
        vp::TargetKind::Native);
    size_t accesses = 0;
    for (const Json &e : jsonl.events()) {
      accesses += e.value("reg", "") == c.polled ? 1 : 0;
    }
    const std::string counter = std::string(c.polled) + "_accesses";
    EXPECT_EQ(v.last(counter), accesses) << c.scenario;
    EXPECT_EQ(v.of(counter).size(), accesses + 1) << c.scenario; // and its initial 0
    size_t rises = 0;
    for (const auto &ch : v.of("stall")) {
      rises += ch.second == "1" ? 1 : 0;
    }
    EXPECT_EQ(rises, cpboot_test::StallCount(jsonl.events())) << c.scenario;
    EXPECT_EQ(v.last("timeouts"), c.timeouts) << c.scenario;
    ASSERT_FALSE(v.of("reset").empty()) << c.scenario;
    EXPECT_EQ(v.of("reset").back().second, c.reset) << c.scenario;
    // seq rises through the file: each event's changes once, in the trace's order
    const auto &seq = v.of("seq");
    for (size_t i = 1; i < seq.size(); ++i) {
      ASSERT_GT(std::strtoull(seq[i].second.c_str() + 1, nullptr, 2),
                std::strtoull(seq[i - 1].second.c_str() + 1, nullptr, 2))
          << c.scenario;
    }
    EXPECT_EQ(v.last("seq") <= jsonl.events().size(), true) << c.scenario;
  }
  // The timeout's wait: 5000 Stalls of 1 ms, the last read at 5 s, as microseconds.
  const Vcd timeout = ReadVcd(VcdOf("bench/wait-ready-timeout.toml"));
  EXPECT_EQ(timeout.of("timeouts").back().first, 5'000'000u);
}

// The service signal's numbers are those its comment names.
TEST(Vcd, NamesTheServiceNumbers) {
  const std::string text = VcdOf("scenarios/boot-per-pin-gpio.toml");
  EXPECT_NE(text.find("$comment service: 0 idle, 1 CoprocessorBootPeiEntry, 2 "
                      "WaitForCoprocessorReady, 3 CheckCoprocessorBootStatus, 4 "
                      "NotifyMemoryReady, 5 PerformCoprocessorAction $end"),
            std::string::npos);
  const Vcd v = ReadVcd(text);
  std::vector<uint64_t> services;
  for (const auto &ch : v.of("service")) {
    services.push_back(std::strtoull(ch.second.c_str() + 1, nullptr, 2));
  }
  EXPECT_EQ(services, (std::vector<uint64_t>{0, 1, 0, 2, 0, 3, 0, 4, 0}));
}

} // namespace
