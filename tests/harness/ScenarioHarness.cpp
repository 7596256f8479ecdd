/*
 * Runs scenario text on the native or the emulated target and cuts the resulting traces into
 * pieces that tests can compare. A trace comes from RunText or RunOnBothTargets; Events or
 * CallEvents pick events from it, which Steps turns into short lines and StallCount counts. The
 * first call and the first ret of a trace belong to the entry, so CallEvents and RetValue skip one
 * to reach service call 0.
 */
#include "harness/ScenarioHarness.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "scenario/ScenarioParser.h"
#include "trace/KnownGuids.h"

namespace cpboot_test {

std::string ImagePath() {
  return CPBOOT_IMAGE_PATH;
}

std::string TeImagePath() {
  return CPBOOT_TE_IMAGE_PATH;
}

std::vector<std::string> ProjectScenarioFiles() {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const char *dir : {"scenarios", "bench", "tests/scenarios"}) {
    const fs::path root = fs::path(CPBOOT_SOURCE_DIR) / dir;
    // A directory that does not exist is skipped without an error, so the list can be empty.
    if (!fs::is_directory(root)) {
      continue;
    }
    for (const auto &e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && e.path().extension() == ".toml") {
        files.push_back(e.path().string());
      }
    }
  }
  // Directory iteration has no fixed order; sorting makes the list repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

Trace RunText(const std::string &toml, vp::TargetKind target, const std::string &name) {
  vp::Scenario scenario = vp::ParseScenarioText(toml, name);
  vp::RunOptions options;
  options.target = target;
  options.imagePath = ImagePath();
  return vp::RunScenario(scenario, options);
}

Trace RunOnBothTargets(const std::string &toml, const std::string &name) {
  Trace native = RunText(toml, vp::TargetKind::Native, name);
  Trace emulated = RunText(toml, vp::TargetKind::Emulated, name);
  const auto &a = native.events();
  const auto &b = emulated.events();
  // Reports only the first difference; the lengths are compared only if the shorter trace is a
  // prefix of the longer.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      ADD_FAILURE() << name << ": traces differ at event " << i << "\n  native:   " << a[i].dump()
                    << "\n  emulated: " << b[i].dump();
      return native;
    }
  }
  EXPECT_EQ(a.size(), b.size()) << name << ": traces differ in length";
  return native;
}

std::vector<Json> Events(const Trace &trace, const std::string &ev) {
  std::vector<Json> out;
  for (const Json &e : trace.events()) {
    if (e["ev"] == ev) {
      out.push_back(e);
    }
  }
  return out;
}

std::vector<Json> CallEvents(const Trace &trace, size_t n) {
  std::vector<Json> out;
  size_t calls = 0;
  bool inside = false;
  for (const Json &e : trace.events()) {
    if (e["ev"] == "call") {
      // calls++ yields 0 for the entry, so n = 0 selects the second call event. An n past the last
      // call leaves the result empty.
      inside = calls++ == n + 1;
      continue;
    }
    if (e["ev"] == "ret" && inside) {
      break;
    }
    if (inside && e["ev"] != "hobs" && e["ev"] != "end") {
      out.push_back(e);
    }
  }
  return out;
}

namespace {

std::string ShortGuid(const std::string &guid) {
  const char *name = vp::guids::NameOf(guid);
  return name != nullptr ? name : guid;
}

// The digits are a minimum: a shorter value gets leading zeros, a longer one is not cut.
std::string Hex(uint64_t v, int digits) {
  char b[24];
  std::snprintf(b, sizeof b, "%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}

} // namespace

// Events of other kinds add no line, so the result can be shorter than the input.
std::vector<std::string> Steps(const std::vector<Json> &events) {
  std::vector<std::string> out;
  for (const Json &e : events) {
    const std::string ev = e["ev"];
    if (ev == "io" || ev == "mem") {
      unsigned width = e["width"];
      std::string where = e.contains("reg") ? e["reg"].get<std::string>()
                          : ev == "io"      ? Hex(e["port"].get<uint64_t>(), 4)
                                            : Hex(e["addr"].get<uint64_t>(), 8);
      std::string s = e["op"].get<std::string>() + std::to_string(width) + " " + where;
      if (e["op"] == "w") {
        // The width is in bits, four to a hex digit: an 8-bit write of 6 ends in "=06".
        s += "=" + Hex(e["value"].get<uint64_t>(), static_cast<int>(width / 4));
      }
      out.push_back(s);
    } else if (ev == "cpu") {
      out.push_back(e["op"]);
    } else if (ev == "pei") {
      std::string s = e["fn"];
      if (e.contains("guid")) {
        s += " " + ShortGuid(e["guid"]);
      }
      out.push_back(s);
    } else if (ev == "ppi") {
      std::string s = e["fn"];
      if (e["fn"] == "Stall") {
        s += " " + std::to_string(e["us"].get<uint64_t>());
      } else if (!e["args"].empty()) {
        // Shows the first argument alone; calls that differ in later ones give the same line.
        s += " " + std::to_string(e["args"][0].get<uint64_t>());
      }
      out.push_back(s);
    } else if (ev == "platform_reset") {
      out.push_back("reset " + e["kind"].get<std::string>());
    }
  }
  return out;
}

Json RetValue(const Trace &trace, size_t n) {
  std::vector<Json> rets = Events(trace, "ret");
  // The entry's ret is at index 0, so call 0 needs two rets. With too few, the test fails and gets
  // a null value, not an exception.
  if (rets.size() < n + 2) {
    ADD_FAILURE() << "no ret for call " << n;
    return Json();
  }
  return rets[n + 1]["value"];
}

size_t StallCount(const std::vector<Json> &events) {
  size_t n = 0;
  for (const Json &e : events) {
    n += e["ev"] == "ppi" && e["fn"] == "Stall" ? 1 : 0;
  }
  return n;
}

} // namespace cpboot_test
