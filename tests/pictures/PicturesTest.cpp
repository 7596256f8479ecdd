// The pictures of a run: the timeline's markers, the Perfetto trace's tracks, and the plot as a
// PNG and an SVG of the laid-out size with every lane drawn.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "hostio/OutputFile.h"
#include "plot/TimelinePlot.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"
#include "support/ScenarioHarness.h"
#include "timeline/TimelineFormats.h"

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
  const Json read{{"ev", "mem"},        {"t_us", 0},  {"op", "r"},         {"width", 32},
                  {"addr", 0xFED70044}, {"value", 1}, {"reg", "DB_STATUS"}};
  const Json cli{{"ev", "cpu"}, {"t_us", 0}, {"op", "cli"}};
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

// Past the bound on accesses, the waits that run to their limit are still marked, whether the
// accesses come as JSON or without it.
TEST(Timeline, WaitsPastTheAccessBoundStillEndInTimeouts) {
  vp::TimelineBuilder b(false);
  uint64_t t = 0;
  const auto call = [&] { b.add(Json{{"ev", "call"}, {"t_us", t}, {"fn", "Wait"}}); };
  const auto ret = [&] { b.add(Json{{"ev", "ret"}, {"t_us", t}, {"fn", "Wait"}}); };
  const auto read = [&] {
    b.add(Json{{"ev", "mem"},
               {"t_us", t++},
               {"op", "r"},
               {"width", 32},
               {"addr", 0xE00B0044},
               {"value", 0},
               {"reg", "CP_READINESS"}});
  };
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
    b.addAccessPastBound(t++, false, 0xE00B0044, false, 0, -1);
  }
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
    b.addStall(i * 10, 10);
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
    calls.push_back(c.fn + "@" + std::to_string(c.startUs) + "-" + std::to_string(c.endUs));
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
      calls.push_back(c.fn + "@" + std::to_string(c.startUs) + "-" + std::to_string(c.endUs));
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
  hostio::OutputFile out(path);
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

// A long run: 990 waits of 1000 Stalls each. What falls on one pixel is drawn once, so the
// SVG stays small (one rectangle a Stall made it hundreds of MiB) and the PNG shows the lane.
TEST(Plot, ALongRunIsDrawnWithinASmallPicture) {
  vp::TimelineBuilder b(false);
  uint64_t t = 0;
  for (int call = 0; call < 990; ++call) {
    b.add(Json{{"ev", "call"}, {"t_us", t}, {"fn", "WaitForCoprocessorReady"}});
    for (int i = 0; i < 1000; ++i) {
      b.addStall(t, 1000);
      t += 1000;
    }
    b.add(Json{{"ev", "ret"}, {"t_us", t}, {"fn", "WaitForCoprocessorReady"}, {"value", 0}});
  }
  const vp::Timeline timeline = b.finish();
  EXPECT_EQ(timeline.stallCount, 990'000u);
  // The first Stalls one by one (200 calls' worth), then one span for each later call.
  EXPECT_EQ(timeline.stalls.size(), vp::kMaxTimelineStalls + 790u);
  const vp::PlotLayout l = vp::LayOutPlot(timeline);
  ASSERT_EQ(l.lanes.at(1).name, "Stalls (990000)");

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
