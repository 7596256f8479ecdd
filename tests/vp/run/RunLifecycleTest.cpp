/*
 * Runs two small scenarios through ScenarioRun and checks what the run tells its sink, and in
 * which order. The Lifecycle sink turns its callbacks into strings in `seen`, so a test can
 * compare the first entry, the last two and the number of finishes. One scenario ends normally;
 * the other is stopped by its run limit and throws.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/Runner.h"
#include "scenario/ScenarioParser.h"

namespace vp {
namespace {

// What the run told its sink, in order: "start TARGET PATH VERSION DIGEST", the kinds of the
// events, "finish".
class Lifecycle : public TraceSink {
public:
  std::vector<std::string> seen;
  void onStart(const RunInfo &i) override {
    seen.push_back("start " + i.target + " " + i.scenarioPath + " " + i.toolVersion + " " +
                   i.imageSha256 + (i.interruptsEnabled ? " sti" : ""));
  }
  void onEvent(const TraceRecord &r) override { seen.push_back(EventKindName(r.kind)); }
  void onFinish() override { seen.push_back("finish"); }
};

std::string Digest(const std::string &path) {
  return "digest-of-" + path;
}

TEST(RunLifecycle, TheRunStartsAndFinishesItsSinkOnce) {
  const Scenario s = ParseScenarioText("[platform]\ninterrupts_enabled = true\n", "life.toml");
  RunOptions o;
  o.toolVersion = "9.9";
  o.imageDigest = Digest; // not asked for on the native target
  Lifecycle sink;
  ScenarioRun run(s, o, &sink);
  run.run();
  ASSERT_GE(sink.seen.size(), 3u);
  // The digest is empty here, so the space before it and the one that begins " sti" stand side by
  // side after 9.9.
  EXPECT_EQ(sink.seen.front(), "start native life.toml 9.9  sti");
  EXPECT_EQ(sink.seen[sink.seen.size() - 2], "end");
  EXPECT_EQ(sink.seen.back(), "finish");
  EXPECT_EQ(std::count(sink.seen.begin(), sink.seen.end(), "finish"), 1);
}

TEST(RunLifecycle, AFailedRunFinishesItsSinkAfterTheFault) {
  const Scenario s = ParseScenarioText("[[call]]\nfn = \"WaitForCoprocessorReady\"\n", "f.toml");
  RunOptions o;
  o.runLimit = 3; // a runaway after three bus events
  Lifecycle sink;
  ScenarioRun run(s, o, &sink);
  EXPECT_THROW(run.run(), RunError);
  ASSERT_GE(sink.seen.size(), 3u);
  EXPECT_EQ(sink.seen.front().rfind("start native f.toml", 0), 0u);
  // The sink outlives the exception, so `seen` still holds what it was told before run() threw.
  EXPECT_EQ(sink.seen[sink.seen.size() - 2], "fault");
  EXPECT_EQ(sink.seen.back(), "finish");
  EXPECT_EQ(std::count(sink.seen.begin(), sink.seen.end(), "finish"), 1);
}

} // namespace
} // namespace vp
