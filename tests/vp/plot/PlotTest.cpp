// The plot of a run: a PNG and an SVG of the laid-out size with every lane drawn, labels that
// never cover each other, every call labelled, the legend, and one instant's events in order.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "harness/ScenarioHarness.h"
#include "harness/TimelineRecords.h"
#include "plot/TimelinePlot.h"
#include "scenario/RegisterMap.h"
#include "support/OutputFile.h"
#include "timeline/TimelineFormats.h"

namespace {

using cpboot_test::AccessOf;
using cpboot_test::CallOf;
using cpboot_test::Readiness;
using cpboot_test::RetOf;
using cpboot_test::StallOf;
using cpboot_test::TimelineOf;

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
