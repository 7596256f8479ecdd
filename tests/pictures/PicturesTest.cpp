// The pictures of a run: the timeline's markers, the Perfetto trace's tracks, and the plot as a
// PNG and an SVG of the laid-out size with every lane drawn.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/RegisterMap.h"
#include "plot/TimelinePlot.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"
#include "support/OutputFile.h"
#include "support/ScenarioHarness.h"
#include "timeline/TimelineFormats.h"
#include "timeline/VcdWriter.h"

namespace {

using vp::Json;

std::string Source(const std::string &rel) {
  return std::string(CPBOOT_SOURCE_DIR) + "/" + rel;
}

// Runs a scenario file natively into `sink`.
void RunInto(vp::TraceSink &sink, const vp::Scenario &scenario) {
  vp::RunOptions options;
  options.target = vp::TargetKind::Native;
  vp::ScenarioRun run(scenario, options, &sink);
  run.run();
}

vp::Timeline TimelineOf(const std::string &rel) {
  const vp::Scenario scenario = vp::ParseScenarioFile(Source(rel));
  vp::TimelineSink sink;
  RunInto(sink, scenario);
  return sink.timeline();
}

// Records as the models hand them over, for timelines built by hand.
vp::TraceRecord CallOf(uint64_t t, vp::TraceFn fn) {
  vp::TraceRecord r;
  r.kind = vp::EventKind::Call;
  r.tUs = t;
  r.fn = fn;
  return r;
}

vp::TraceRecord RetOf(uint64_t t, vp::TraceFn fn, uint32_t value = 0) {
  vp::TraceRecord r = CallOf(t, fn);
  r.kind = vp::EventKind::Ret;
  r.value = value;
  return r;
}

vp::TraceRecord StallOf(uint64_t t, uint64_t us) {
  vp::TraceRecord r;
  r.kind = vp::EventKind::Ppi;
  r.fn = vp::TraceFn::Stall;
  r.tUs = t;
  r.us = us;
  return r;
}

const vp::RegisterInfo *Readiness() {
  return vp::FindConfigRegister(vp::PciFunction{0, 22, 0}, 0x44);
}

// An access to a memory-mapped register (`reg` may be null: a register without a name).
vp::TraceRecord AccessOf(uint64_t t, bool write, uint32_t addr, uint32_t value,
                         const vp::RegisterInfo *reg) {
  vp::TraceRecord r;
  r.kind = vp::EventKind::Mem;
  r.tUs = t;
  r.write = write;
  r.width = 32;
  r.addr = addr;
  r.value = value;
  r.reg = reg;
  return r;
}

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

// Past the bound on accesses, the waits that run to their limit are still marked, for a
// register whose map entry says what ends its wait and for one without a name.
TEST(Timeline, WaitsPastTheAccessBoundStillEndInTimeouts) {
  for (const vp::RegisterInfo *reg :
       {Readiness(), static_cast<const vp::RegisterInfo *>(nullptr)}) {
    vp::TimelineBuilder b(false);
    uint64_t t = 0;
    const std::string name = reg != nullptr ? "CP_READINESS" : "mem_E00B0044";
    const auto call = [&] { b.add(CallOf(t, vp::TraceFn::WaitForCoprocessorReady)); };
    const auto ret = [&] { b.add(RetOf(t, vp::TraceFn::WaitForCoprocessorReady)); };
    const auto read = [&] { b.add(AccessOf(t++, false, 0xE00B0044, 0, reg)); };
    call();
    for (size_t i = 0; i < vp::kMaxTimelineAccesses; ++i) {
      read();
    }
    ret();
    call();
    for (int i = 0; i < 3; ++i) {
      read();
    }
    ret();
    call();
    for (int i = 0; i < 4; ++i) {
      ASSERT_FALSE(b.keepsAccesses());
      read();
    }
    ret();
    const vp::Timeline tl = b.finish();
    EXPECT_EQ(
        MarkerLabels(tl, vp::MarkerKind::Timeout),
        (std::vector<std::string>{
            "timeout: " + name + " after " + std::to_string(vp::kMaxTimelineAccesses) + " polls",
            "timeout: " + name + " after 3 polls", "timeout: " + name + " after 4 polls"}));
    EXPECT_EQ(tl.droppedAccesses, 7u);
  }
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
  const vp::Timeline longRun = b.finish();
  EXPECT_EQ(longRun.stallCount, n);
  ASSERT_EQ(longRun.stalls.size(), vp::kMaxTimelineStalls);
  EXPECT_EQ(longRun.stalls.back().count, 1001u);
  EXPECT_EQ(longRun.stalls.back().startUs + longRun.stalls.back().us, n * 10);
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

// Pixels of a lane's band darker than the picture's white ground and the lanes' light grey.
size_t InkInLane(cairo_surface_t *png, const vp::PlotLayout &l, const vp::PlotLane &lane) {
  const unsigned char *data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  size_t ink = 0;
  for (int y = static_cast<int>(lane.top); y < static_cast<int>(lane.bottom); ++y) {
    for (int x = static_cast<int>(l.left); x < static_cast<int>(l.right); ++x) {
      const unsigned char *px = data + y * stride + 4 * x; // B, G, R, unused
      if (px[0] < 0xE0 || px[1] < 0xE0 || px[2] < 0xE0) {
        ++ink;
      }
    }
  }
  return ink;
}

void Draw(const vp::Timeline &t, vp::PlotFormat format, const std::string &path) {
  support::OutputFile out(path);
  vp::WritePlot(t, "demo", format, out);
  out.commit();
}

TEST(Plot, PngAndSvgOfTheDemoHaveEveryLaneDrawn) {
  const vp::Timeline t = TimelineOf("scenarios/boot-per-pin-gpio.toml");
  const vp::PlotLayout l = vp::LayOutPlot(t);
  std::vector<std::string> lanes;
  for (const vp::PlotLane &lane : l.lanes) {
    lanes.push_back(lane.name);
  }
  EXPECT_EQ(lanes, (std::vector<std::string>{"calls", "Stalls (11)", "CP_READINESS", "CP_STATUS",
                                             "DB_STATUS", "DB_COMMAND", "markers"}));

  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string png = (dir / ("cpboot-plot-" + std::to_string(::getpid()) + ".png")).string();
  const std::string svg = (dir / ("cpboot-plot-" + std::to_string(::getpid()) + ".svg")).string();
  Draw(t, vp::PlotFormat::Png, png);
  Draw(t, vp::PlotFormat::Svg, svg);

  cairo_surface_t *img = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(img), l.width);
  EXPECT_EQ(cairo_image_surface_get_height(img), l.height);
  for (const vp::PlotLane &lane : l.lanes) {
    const size_t area = static_cast<size_t>((l.right - l.left) * (lane.bottom - lane.top));
    // the markers' lane holds flags and labels; the others are mostly bands
    const size_t least = lane.name == "markers" ? 100 : area / 5;
    EXPECT_GE(InkInLane(img, l, lane), least) << lane.name;
  }
  cairo_surface_destroy(img);

  std::ifstream f(svg);
  std::stringstream s;
  s << f.rdbuf();
  const std::string head = s.str().substr(0, 400);
  EXPECT_EQ(head.rfind("<?xml", 0), 0u);
  EXPECT_NE(head.find("<svg"), std::string::npos);
  EXPECT_NE(head.find("width=\"" + std::to_string(l.width) + "pt\" height=\"" +
                      std::to_string(l.height) + "pt\""),
            std::string::npos)
      << head;
  EXPECT_GT(s.str().size(), 10000u); // text and bands, not an empty canvas
  std::filesystem::remove(png);
  std::filesystem::remove(svg);
}

// No two texts of a picture share a pixel: the texts of the layout are what is drawn.
void ExpectNoTextCovers(const vp::PlotLayout &l, const std::string &what) {
  for (size_t i = 0; i < l.texts.size(); ++i) {
    EXPECT_GT(l.texts[i].box.x1, l.texts[i].box.x0) << what << ": " << l.texts[i].text;
    EXPECT_LE(l.texts[i].box.x1, l.width) << what << ": " << l.texts[i].text;
    for (size_t j = i + 1; j < l.texts.size(); ++j) {
      EXPECT_FALSE(vp::Intersects(l.texts[i].box, l.texts[j].box))
          << what << ": \"" << l.texts[i].text << "\" and \"" << l.texts[j].text << "\"";
    }
  }
}

std::vector<std::string> TextsOf(const vp::PlotLayout &l, vp::PlotTextRole role) {
  std::vector<std::string> out;
  for (const vp::PlotText &t : l.texts) {
    if (t.role == role) {
      out.push_back(t.text);
    }
  }
  return out;
}

bool Has(const std::vector<std::string> &texts, const std::string &s) {
  return std::find(texts.begin(), texts.end(), s) != texts.end();
}

// A crowded run: many calls that take no time at one instant, then calls a microsecond apart,
// each with a value read and a doorbell write, and one long wait.
vp::Timeline Crowded() {
  vp::TimelineBuilder b(false);
  for (int i = 0; i < 12; ++i) {
    b.add(CallOf(0, vp::TraceFn::CheckCoprocessorBootStatus));
    b.add(RetOf(0, vp::TraceFn::CheckCoprocessorBootStatus));
  }
  uint64_t t = 0;
  for (uint32_t i = 0; i < 40; ++i) {
    b.add(CallOf(t, vp::TraceFn::WaitForCoprocessorReady));
    b.add(AccessOf(t, false, 0xE00B0044, i * 0x1111, Readiness()));
    b.add(AccessOf(t, true, 0xFED7000C, 3, vp::FindDoorbellRegister(0x0C)));
    b.add(StallOf(t, 1));
    ++t;
    b.add(AccessOf(t, false, 0xE00B0044, i * 0x1111 + 1, Readiness()));
    b.add(RetOf(t, vp::TraceFn::WaitForCoprocessorReady, i));
  }
  b.add(CallOf(t, vp::TraceFn::NotifyMemoryReady));
  b.add(StallOf(t, 100'000));
  return b.finish();
}

TEST(Plot, NoTwoLabelsCoverEachOther) {
  for (const char *rel :
       {"scenarios/boot-per-pin-gpio.toml", "bench/wait-ready-timeout.toml",
        "bench/action-global-reset.toml", "scenarios/memory-ready-cold-reset.toml",
        "bench/boot-status-timeout.toml"}) {
    ExpectNoTextCovers(vp::LayOutPlot(TimelineOf(rel), rel), rel);
  }
  const vp::PlotLayout crowded = vp::LayOutPlot(Crowded(), "crowded");
  ExpectNoTextCovers(crowded, "crowded");
  // What found no place is counted on a label beside it.
  size_t counted = 0;
  for (const std::string &s : TextsOf(crowded, vp::PlotTextRole::Call)) {
    counted += s.find(" +") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(counted, 0u);
}

// Every call has its name and result in the picture, also those that take no time.
TEST(Plot, EveryCallIsLabelled) {
  for (const char *rel : {"scenarios/boot-per-pin-gpio.toml", "bench/action-global-reset.toml",
                          "scenarios/memory-ready-cold-reset.toml"}) {
    const vp::Timeline t = TimelineOf(rel);
    const std::vector<std::string> labels = TextsOf(vp::LayOutPlot(t), vp::PlotTextRole::Call);
    for (const vp::TimelineCall &c : t.calls) {
      const std::string want =
          std::string(vp::CallName(c)) +
          (c.returned ? " = " + vp::CallResultText(c) : std::string(" (did not return)"));
      EXPECT_TRUE(Has(labels, want)) << rel << ": " << want;
    }
  }
}

// The legend names each colour; results are coloured by what they mean, not by order.
TEST(Plot, LegendAndResultColours) {
  const vp::PlotLayout l = vp::LayOutPlot(TimelineOf("scenarios/boot-per-pin-gpio.toml"));
  const std::vector<std::string> legend = TextsOf(l, vp::PlotTextRole::Legend);
  for (const char *s :
       {"EFI_SUCCESS", "warning status", "error status", "value returned", "did not return",
        "Stall", "doorbell", "message", "timeout", "reset", "fault"}) {
    EXPECT_TRUE(Has(legend, s)) << s;
  }
  std::vector<vp::PlotRgb> swatches;
  for (const vp::PlotSwatch &sw : l.legend) {
    swatches.push_back(sw.colour);
  }
  ASSERT_GE(swatches.size(), 5u);
  const vp::PlotRgb ok = vp::OutcomeColour(vp::CallOutcome::Success);
  const vp::PlotRgb error = vp::OutcomeColour(vp::CallOutcome::Error);
  const vp::PlotRgb none = vp::OutcomeColour(vp::CallOutcome::DidNotReturn);
  EXPECT_TRUE(ok.g > ok.r && ok.g > ok.b);                                           // green-ish
  EXPECT_TRUE(error.r > error.g && error.r > error.b);                               // red-ish
  EXPECT_TRUE(std::abs(none.r - none.g) < 0.05 && std::abs(none.g - none.b) < 0.05); // grey
  EXPECT_EQ(swatches[0].r, ok.r);
  EXPECT_EQ(swatches[2].r, error.r);

  // NotifyMemoryReady returned EFI_SUCCESS: its bar is drawn in the success colour.
  const vp::Timeline t = TimelineOf("scenarios/boot-per-pin-gpio.toml");
  const std::string png = (std::filesystem::temp_directory_path() /
                           ("cpboot-colour-" + std::to_string(::getpid()) + ".png"))
                              .string();
  Draw(t, vp::PlotFormat::Png, png);
  cairo_surface_t *img = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
  const vp::TimelineCall &notify = t.calls.back();
  ASSERT_EQ(notify.fn, vp::TraceFn::NotifyMemoryReady);
  const int x = static_cast<int>(l.scale.x(notify.endUs, notify.endSeq)) - 5;
  const int y = static_cast<int>(l.lanes[0].top) + 6;
  const unsigned char *px =
      cairo_image_surface_get_data(img) + y * cairo_image_surface_get_stride(img) + 4 * x;
  EXPECT_NEAR(px[2], ok.r * 255, 2);
  EXPECT_NEAR(px[1], ok.g * 255, 2);
  EXPECT_NEAR(px[0], ok.b * 255, 2);
  cairo_surface_destroy(img);
  std::filesystem::remove(png);
}

// The global reset happens at one instant (no Stall): the picture lays the run out in trace
// order, and a detail strip lists the instant's events in order, the GPIO writes among them.
TEST(Plot, OneInstantShowsItsEventsInOrder) {
  const vp::PlotLayout l = vp::LayOutPlot(TimelineOf("bench/action-global-reset.toml"));
  EXPECT_TRUE(l.scale.bySequence);
  for (const std::string &s : TextsOf(l, vp::PlotTextRole::Axis)) {
    EXPECT_TRUE(s[0] == '#' || s == "A" || s == "trace line (no time)") << s;
  }
  ASSERT_EQ(l.details.size(), 1u);
  EXPECT_EQ(l.details[0].events, 24u);
  const std::vector<std::string> detail = TextsOf(l, vp::PlotTextRole::Detail);
  auto at = [&](const std::string &part) {
    for (size_t i = 0; i < detail.size(); ++i) {
      if (detail[i].find(part) != std::string::npos) {
        return i;
      }
    }
    ADD_FAILURE() << "no " << part;
    return size_t{0};
  };
  EXPECT_LT(at("w GPIO+0x1F0 pin 30 pad config (per-pin) <- 1"),
            at("w GPIO+0x60 global reset enable <- 40000000"));
  EXPECT_LT(at("w GPIO+0x60 global reset enable <- 40000000"), at("w LPC_AC <- 100000"));
  EXPECT_LT(at("w LPC_AC <- 100000"), at("w RESET_CONTROL <- E"));
  // A run with Stalls keeps its time axis.
  EXPECT_FALSE(vp::LayOutPlot(TimelineOf("scenarios/boot-per-pin-gpio.toml")).scale.bySequence);
}

// The SVG's texts are text, not glyph outlines: one <text> element for each text of the layout.
TEST(Plot, SvgHoldsTextElements) {
  const vp::Timeline t = TimelineOf("scenarios/boot-per-pin-gpio.toml");
  const vp::PlotLayout l = vp::LayOutPlot(t, "demo");
  const std::string svg = (std::filesystem::temp_directory_path() /
                           ("cpboot-text-" + std::to_string(::getpid()) + ".svg"))
                              .string();
  Draw(t, vp::PlotFormat::Svg, svg);
  std::ifstream f(svg);
  std::stringstream s;
  s << f.rdbuf();
  const std::string text = s.str();
  size_t elements = 0;
  for (size_t at = text.find("<text "); at != std::string::npos; at = text.find("<text ", at + 1)) {
    ++elements;
  }
  EXPECT_EQ(elements, l.texts.size());
  EXPECT_NE(text.find(">NotifyMemoryReady = EFI_SUCCESS</text>"), std::string::npos);
  EXPECT_NE(text.find(">CP_HOST_MESSAGE &lt;- 0x10000800</text>"), std::string::npos);
  EXPECT_EQ(text.find("<glyph"), std::string::npos);

  // A fault's text comes from the run: markup and bytes that are not text stay out of the SVG.
  vp::TimelineBuilder b(false);
  b.add(CallOf(0, vp::TraceFn::Entry));
  vp::TraceRecord fault;
  fault.kind = vp::EventKind::Fault;
  fault.what = "a<b&c\x01\xFF";
  b.add(fault);
  Draw(b.finish(), vp::PlotFormat::Svg, svg);
  std::ifstream g(svg);
  std::stringstream faulted;
  faulted << g.rdbuf();
  EXPECT_NE(faulted.str().find(">fault: a&lt;b&amp;c\\x01\\xFF</text>"), std::string::npos);
  EXPECT_EQ(faulted.str().find('\x01'), std::string::npos);
  std::filesystem::remove(svg);
}

// A long run: 990 waits of 1000 Stalls each. What falls on one pixel is drawn once, so the
// SVG stays small (one rectangle a Stall made it hundreds of MiB) and the PNG shows the lane.
TEST(Plot, ALongRunIsDrawnWithinASmallPicture) {
  vp::TimelineBuilder b(false);
  uint64_t t = 0;
  for (int call = 0; call < 990; ++call) {
    b.add(CallOf(t, vp::TraceFn::WaitForCoprocessorReady));
    for (int i = 0; i < 1000; ++i) {
      b.add(StallOf(t, 1000));
      t += 1000;
    }
    b.add(RetOf(t, vp::TraceFn::WaitForCoprocessorReady));
  }
  const vp::Timeline timeline = b.finish();
  EXPECT_EQ(timeline.stallCount, 990'000u);
  // The first Stalls one by one (200 calls' worth), then one span for each later call.
  EXPECT_EQ(timeline.stalls.size(), vp::kMaxTimelineStalls + 790u);
  const vp::PlotLayout l = vp::LayOutPlot(timeline);
  ASSERT_EQ(l.lanes.at(1).name, "Stalls (990000)");
  ExpectNoTextCovers(l, "long run");

  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string png = (dir / ("cpboot-long-" + std::to_string(::getpid()) + ".png")).string();
  const std::string svg = (dir / ("cpboot-long-" + std::to_string(::getpid()) + ".svg")).string();
  Draw(timeline, vp::PlotFormat::Png, png);
  Draw(timeline, vp::PlotFormat::Svg, svg);
  EXPECT_LT(std::filesystem::file_size(svg), 1u << 20);
  EXPECT_LT(std::filesystem::file_size(png), 1u << 20);
  cairo_surface_t *img = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
  const size_t area =
      static_cast<size_t>((l.right - l.left) * (l.lanes[1].bottom - l.lanes[1].top));
  EXPECT_GE(InkInLane(img, l, l.lanes[1]), area / 2); // Stalls all along the run
  cairo_surface_destroy(img);
  std::filesystem::remove(png);
  std::filesystem::remove(svg);
}

} // namespace
